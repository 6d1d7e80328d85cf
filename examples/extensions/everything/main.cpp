// everything: the tools, prompts and resources that the MCP conformance suite's server
// scenarios call, each written the way the guide teaches, served in the conformance test
// (tests/conformance/run_conformance.mjs). Names, texts and schemas are the ones the scenarios
// look for.
#include <chrono>
#include <string>
#include <thread>

#include <kivext/kivext.hpp>

#include "resources.hpp"

namespace {

// A 1x1 red pixel.
constexpr char kRedPixelPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg"
    "==";
// A WAV file without samples: its header alone (8 kHz, mono, 8 bits).
constexpr char kSilentWav[] = "UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YQAAAAA=";

constexpr char kNoArguments[] = R"({"type":"object","properties":{}})";

// The schema that must reach the client whole, every 2020-12 keyword kept.
constexpr char kSchema2020[] =
    R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object",)"
    R"("$defs":{"address":{"type":"object","properties":{"street":{"type":"string"},)"
    R"("city":{"type":"string"}}}},"properties":{"name":{"type":"string"},)"
    R"("address":{"$ref":"#/$defs/address"}},"additionalProperties":false})";

kivext::ToolResult blockResult(const char* type, const char* mimeType, const char* data) {
  kivext::ToolContent c;
  c.Type = type;
  c.MimeType = mimeType;
  c.Data = data;
  kivext::ToolResult r;
  r.Content.push_back(std::move(c));
  return r;
}

}  // namespace

int main() {
  auto ext = kivext::New("everything", "1.0.0");
  const kivext::RawJSON none(kNoArguments);

  ext->Tool("test_simple_text", "returns one text block", none, [](const kivext::RawJSON&) {
    return kivext::TextResult("This is a simple text response for testing.");
  });
  ext->Tool("test_image_content", "returns one image block (a PNG)", none,
            [](const kivext::RawJSON&) { return blockResult("image", "image/png", kRedPixelPng); });
  ext->Tool("test_audio_content", "returns one audio block (a WAV file)", none,
            [](const kivext::RawJSON&) { return blockResult("audio", "audio/wav", kSilentWav); });
  ext->Tool("test_error_handling", "always fails", none, [](const kivext::RawJSON&) {
    return kivext::TextErrorResult("This tool intentionally returns an error for testing");
  });
  // Three log messages while the call runs, apart in time, so that a client sees them arrive
  // before the result and not as one burst with it.
  ext->Tool("test_tool_with_logging", "sends three log messages while it runs", none,
            [](kivext::Extension& handle, const kivext::RawJSON&) {
              handle.Notify("info", "Tool execution started");
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              handle.Notify("info", "Tool processing data");
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              handle.Notify("info", "Tool execution completed");
              return kivext::TextResult("Tool with logging executed successfully");
            });
  // The suite's stream tests call it over SSE; the extension protocol has no way to close a
  // stream, so it answers at once, which the suite accepts.
  ext->Tool(
      "test_reconnection", "answers on the stream of its call", none,
      [](const kivext::RawJSON&) { return kivext::TextResult("Reconnection test completed"); });
  ext->Tool("json_schema_2020_12_tool", "Tool with JSON Schema 2020-12 features",
            kivext::RawJSON(kSchema2020),
            [](const kivext::RawJSON& args) { return kivext::TextResult(args.bytes()); });

  ext->Command("test_simple_prompt", "a prompt without arguments", [](const std::string&) {
    return kivext::Prompt("This is a simple prompt for testing.");
  });

  everything::addResources(*ext);

  return kivext::RunAndExit(*ext);
}
