// everything: the tools, prompts and resources that the MCP conformance suite's server
// scenarios call, each written the way the guide teaches, served in the conformance test
// (tests/conformance/run_conformance.mjs). Names, texts and schemas are the ones the scenarios
// look for.
#include <chrono>
#include <cstdint>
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

// ---- The request context: progress, elicitation, sampling ----

struct SamplingArgs {
  std::string prompt;
};
constexpr auto kSamplingArgsFields = kivext::json::Fields(
    kivext::json::Field("prompt", &SamplingArgs::prompt).Required().Describe("the prompt to send"));

struct MessageArgs {
  std::string message;
};
constexpr auto kMessageArgsFields = kivext::json::Fields(
    kivext::json::Field("message", &MessageArgs::message).Required().Describe("what to ask"));

// The form of test_elicitation, made from its struct's table like a typed tool's arguments.
struct Contact {
  std::string username;
  std::string email;
};
constexpr auto kContactFields = kivext::json::Fields(
    kivext::json::Field("username", &Contact::username).Required().Describe("User's response"),
    kivext::json::Field("email", &Contact::email).Required().Describe("User's email address"));

// Forms whose fields carry defaults and titled choices, written as the schema itself.
constexpr char kDefaultsForm[] =
    R"({"type":"object","properties":{)"
    R"("name":{"type":"string","default":"John Doe"},)"
    R"("age":{"type":"integer","default":30},)"
    R"("score":{"type":"number","default":95.5},)"
    R"("status":{"type":"string","enum":["active","inactive","pending"],"default":"active"},)"
    R"("verified":{"type":"boolean","default":true}}})";

constexpr char kEnumsForm[] =
    R"({"type":"object","properties":{)"
    R"("untitledSingle":{"type":"string","enum":["option1","option2","option3"]},)"
    R"("titledSingle":{"type":"string","oneOf":[{"const":"value1","title":"First Option"},)"
    R"({"const":"value2","title":"Second Option"},{"const":"value3","title":"Third Option"}]},)"
    R"("legacyEnum":{"type":"string","enum":["opt1","opt2","opt3"],)"
    R"("enumNames":["Option One","Option Two","Option Three"]},)"
    R"("untitledMulti":{"type":"array","items":{"type":"string",)"
    R"("enum":["option1","option2","option3"]}},)"
    R"("titledMulti":{"type":"array","items":{"anyOf":[{"const":"value1","title":"First Choice"},)"
    R"({"const":"value2","title":"Second Choice"},{"const":"value3","title":"Third Choice"}]}}}})";

// The answer to a form, as the tools report it: the action, and the content on accept.
kivext::ToolResult formResult(const kivext::Result<kivext::Elicited<kivext::RawJSON>>& answer) {
  if (!answer) return kivext::TextErrorResult(answer.error().message);
  const std::string content =
      answer->Action == kivext::ElicitAction::kAccept ? answer->Content.bytes() : "{}";
  return kivext::TextResult(
      "Elicitation completed: action=" + std::string(kivext::ElicitActionName(answer->Action)) +
      ", content=" + content);
}

void addRequestContextTools(kivext::Extension& ext, const kivext::RawJSON& none) {
  // Progress at 0, 50 and 100 of 100, apart in time; sent only when the client asked for it.
  // The last one, too, comes a while before the result: a client that handles notifications
  // only after the messages read with them (the TypeScript SDK's does) would otherwise drop
  // a progress read together with the result it belongs to.
  ext.Tool("test_tool_with_progress", "reports progress while it runs", none,
           [](kivext::RequestContext& ctx, const kivext::RawJSON&) {
             for (int done = 0; done <= 100; done += 50) {
               ctx.Progress(done, 100);
               std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
             return kivext::TextResult("Progress test completed");
           });
  // Waits for the client to cancel the call, and says on the log that it saw the cancellation
  // (its reply, dropped by then, cannot).
  ext.Tool("wait_for_cancellation", "runs until the client cancels it (at most a minute)", none,
           [](kivext::RequestContext& ctx, const kivext::RawJSON&) {
             ctx.Handle().Notify("info", "wait_for_cancellation is waiting");
             if (!ctx.WaitForCancel(std::chrono::minutes(1))) {
               return kivext::TextErrorResult("not cancelled within a minute");
             }
             ctx.Handle().Notify("info", "wait_for_cancellation saw its call cancelled");
             return kivext::TextResult("cancelled");
           });
  ext.Tool<SamplingArgs>(
      "test_sampling", "asks the client's model to answer a prompt", kSamplingArgsFields,
      [](kivext::RequestContext& ctx, const SamplingArgs& args) {
        kivext::SamplingRequest request;
        request.Messages.push_back({"user", args.prompt});
        request.MaxTokens = 100;
        const kivext::Result<kivext::SampledMessage> answer = ctx.CreateMessage(request);
        if (!answer) return kivext::TextErrorResult(answer.error().message);
        return kivext::TextResult("LLM response: " + answer->Text);
      });
  ext.Tool<MessageArgs>(
      "test_elicitation", "asks the client's user for a name and an email address",
      kMessageArgsFields, [](kivext::RequestContext& ctx, const MessageArgs& args) {
        const auto answer = ctx.Elicit<Contact>(args.message, kContactFields);
        if (!answer) return kivext::TextErrorResult(answer.error().message);
        std::string text =
            "User response: action=" + std::string(kivext::ElicitActionName(answer->Action));
        if (answer->Action == kivext::ElicitAction::kAccept) {
          text += ", content={username: " + answer->Content.username +
                  ", email: " + answer->Content.email + "}";
        }
        return kivext::TextResult(text);
      });
  ext.Tool("test_elicitation_sep1034_defaults", "asks for a form whose fields have defaults", none,
           [](kivext::RequestContext& ctx, const kivext::RawJSON&) {
             return formResult(ctx.ElicitRaw("Please review and update the form fields",
                                             kivext::RawJSON(kDefaultsForm)));
           });
  ext.Tool("test_elicitation_sep1330_enums", "asks for a form of every kind of choice", none,
           [](kivext::RequestContext& ctx, const kivext::RawJSON&) {
             return formResult(ctx.ElicitRaw("Please select options", kivext::RawJSON(kEnumsForm)));
           });
}

// ---- Readers and structured tools that take the request context ----

// The answer of the structured tool below: what the client's model said, and which model.
struct Summary {
  std::string summary;
  std::string model;
};
constexpr auto kSummaryFields =
    kivext::json::Fields(kivext::json::Field("summary", &Summary::summary).Required(),
                         kivext::json::Field("model", &Summary::model).Required());

void addContextReadersAndTools(kivext::Extension& ext) {
  // A read that takes a while: it reports each of its four steps to a client that asked for
  // progress, and stops at once when the client cancels the read.
  ext.Resource({"test://slow-report", "slow-report", "Slow report",
                "A report read in four steps, with progress", "text/plain"},
               [](kivext::RequestContext& ctx,
                  const kivext::ResourceRead&) -> kivext::Result<kivext::ResourceContents> {
                 std::string report;
                 for (int step = 1; step <= 4; ++step) {
                   if (ctx.WaitForCancel(std::chrono::milliseconds(20))) {
                     return kivext::Error{"the read was cancelled"};
                   }
                   report += "step " + std::to_string(step) + " done\n";
                   ctx.Progress(step, 4, "step " + std::to_string(step));
                 }
                 // A while after the last progress, so that a client sees it before the result.
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 return kivext::TextContents(report);
               });
  // A tool with a typed result that asks the client's model for it.
  ext.Tool<SamplingArgs, Summary>(
      "summarize_with_model", "asks the client's model to summarize a text",
      {.Title = "Summarize with the model", .Annotations = {.ReadOnly = true}}, kSamplingArgsFields,
      kSummaryFields,
      [](kivext::RequestContext& ctx, const SamplingArgs& args) -> kivext::Result<Summary> {
        kivext::SamplingRequest request;
        request.Messages.push_back({"user", "Summarize: " + args.prompt});
        request.MaxTokens = 50;
        kivext::Result<kivext::SampledMessage> answer = ctx.CreateMessage(request);
        if (!answer) return answer.error();
        return Summary{answer->Text, answer->Model};
      });
}

// ---- Tool titles, annotations and structured output; content blocks; prompt arguments.

// The arguments and result of the structured tool.
struct AddArgs {
  std::int64_t a = 0;
  std::int64_t b = 0;
};
constexpr auto kAddArgsFields =
    kivext::json::Fields(kivext::json::Field("a", &AddArgs::a).Required().Describe("a number"),
                         kivext::json::Field("b", &AddArgs::b).Required().Describe("a number"));
struct Sum {
  std::int64_t sum = 0;
  std::string expression;
};
constexpr auto kSumFields =
    kivext::json::Fields(kivext::json::Field("sum", &Sum::sum).Required(),
                         kivext::json::Field("expression", &Sum::expression).Required());

void addBlocksAndPrompts(kivext::Extension& ext, const kivext::RawJSON& none) {
  ext.Tool(
      "test_embedded_resource", "returns one embedded text resource", none,
      [](const kivext::RawJSON&) {
        kivext::ToolResult r;
        r.Content.push_back(kivext::EmbeddedTextResource("test://embedded-resource", "text/plain",
                                                         "This is an embedded resource content."));
        return r;
      });
  ext.Tool("test_multiple_content_types", "returns text, an image and an embedded resource", none,
           [](const kivext::RawJSON&) {
             kivext::ToolResult r;
             r.Content = {
                 kivext::TextBlock("Multiple content types test:"),
                 kivext::ImageBlock(kRedPixelPng, "image/png"),
                 kivext::EmbeddedTextResource("test://mixed-content-resource", "application/json",
                                              R"({"test":"data","value":123})")};
             return r;
           });
  ext.Tool("test_resource_link", "returns a link to a resource and an embedded binary one",
           kivext::ToolOptions{.Title = "Resource link",
                               .Annotations = {.ReadOnly = true, .OpenWorld = false}},
           none, [](const kivext::RawJSON&) {
             kivext::ToolResult r;
             r.Content = {
                 kivext::ResourceLink("test://linked-resource", "linked-resource",
                                      "A linked resource", "what the link points at", "text/plain"),
                 kivext::EmbeddedBlobResource("test://pixel", "image/png", kRedPixelPng)};
             return r;
           });
  // The same sum without a result type, the plain tool the structured one is measured beside.
  ext.Tool<AddArgs>(
      "test_add_as_text", "adds two integers; the result is its JSON as text", kAddArgsFields,
      [](const AddArgs& args) {
        Sum sum{args.a + args.b, std::to_string(args.a) + " + " + std::to_string(args.b)};
        return kivext::TextResult(kivext::json::Encode(sum, kSumFields).value_or("{}"));
      },
      kivext::ArgsCheck::kOn);
  ext.Tool<AddArgs, Sum>(
      "test_structured_add", "adds two integers; the result is structured",
      kivext::ToolOptions{.Title = "Add two integers",
                          .Annotations = {.ReadOnly = true, .Idempotent = true}},
      kAddArgsFields, kSumFields,
      [](const AddArgs& args) -> kivext::Result<Sum> {
        if ((args.b > 0 && args.a > INT64_MAX - args.b) ||
            (args.b < 0 && args.a < INT64_MIN - args.b)) {
          return kivext::Error{"the sum is beyond a 64-bit integer"};
        }
        return Sum{args.a + args.b, std::to_string(args.a) + " + " + std::to_string(args.b)};
      },
      kivext::ArgsCheck::kOn);

  ext.Command("test_prompt_with_arguments", "a prompt with two required arguments",
              {{"arg1", "First test argument", true}, {"arg2", "Second test argument", true}},
              [](const kivext::PromptArgs& args) {
                return kivext::Prompt("Prompt with arguments: arg1='" + args.Get("arg1") +
                                      "', arg2='" + args.Get("arg2") + "'");
              });
  ext.Command(
      "test_prompt_with_embedded_resource", "a prompt that embeds a resource",
      {{"resourceUri", "URI of the resource to embed", true}}, [](const kivext::PromptArgs& args) {
        return kivext::Messages(
            {kivext::UserMessage(kivext::EmbeddedTextResource(
                 args.Get("resourceUri"), "text/plain", "Embedded resource content for testing.")),
             kivext::UserMessage(
                 kivext::TextBlock("Please process the embedded resource above."))});
      });
  ext.Command("test_prompt_with_image", "a prompt with an image", {},
              [](const kivext::PromptArgs&) {
                return kivext::Messages(
                    {kivext::UserMessage(kivext::ImageBlock(kRedPixelPng, "image/png")),
                     kivext::UserMessage(kivext::TextBlock("Please analyze the image above."))});
              });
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

  addRequestContextTools(*ext, none);

  ext->Command("test_simple_prompt", "a prompt without arguments", [](const std::string&) {
    return kivext::Prompt("This is a simple prompt for testing.");
  });
  addBlocksAndPrompts(*ext, none);

  everything::addResources(*ext);
  addContextReadersAndTools(*ext);

  return kivext::RunAndExit(*ext);
}
