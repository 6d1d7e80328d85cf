// Fuzzes kivext-mcp's bridge: lines from the client and frames from the extension, mixed.
// Nothing may crash or hang; every message the client gets is one JSON value; every frame
// for the extension decodes as its record; every request sent to the extension is answered
// at most once, and all of them once the extension is gone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <kivext/json/reader.hpp>

#include "bridge.hpp"
#include "extproto/extproto.hpp"

namespace {

using kivext::mcp::Bridge;
using kivext::mcp::Output;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool isOneValue(std::string_view text) {
  kivext::json::Reader r(text);
  return r.Skip().ok() && r.Finish().ok();
}

void CheckOutput(const Output& out, std::size_t& sent) {
  for (const auto& m : out.toClient) Check(isOneValue(m));
  for (const auto& f : out.toExtension) {
    auto env = extproto::Decode<extproto::Frame>(f.line);
    Check(env.ok() && env->ID == f.id);
    Check(f.line.find('\n') == std::string::npos);
  }
  sent += out.toExtension.size();
}

}  // namespace

// The first byte picks the protocol version the client asks for (or none, so nothing is
// initialized) and whether the extension's frames are trusted as the runtime's own; each line after
// it is a client line, or, when it starts with '>', a frame from the extension whose "%" is
// replaced by the id of the last request sent, or, when it starts with '!', a frame too long to
// read, "!TYPE ID" as far as its head told ("%": the id of the last request sent).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  static constexpr const char* kVersions[] = {nullptr, "2025-06-18", "2025-03-26", "2024-11-05",
                                              "1999-01-01"};
  const char* version = kVersions[static_cast<unsigned char>(in[0]) % 5];
  in.remove_prefix(1);

  kivext::mcp::ExtensionInfo info{"fuzz",
                                  "1",
                                  {{"t", "a tool", R"({"type":"object"})"}, {"u", "", "{}"}},
                                  {{"c", "a command"}}};
  // What the runtime's MCP mode adds: resources, a template, completers, and its private frames,
  // which the bridge takes only as the runtime's own (the first byte's high bit).
  info.resources = {{"x://r", "r", "", "", "text/plain"}};
  if (auto t = kivext::mcp::UriTemplate::Parse("x://{a}/{+b}"); t.ok()) {
    info.templates.push_back({*t, "t", "", "", ""});
  }
  info.completers = {{"prompt", "c", "args"}, {"template", "x://{a}/{+b}", "a"}};
  info.listChanged = true;
  Bridge bridge(info, 512);
  if (static_cast<unsigned char>(data[0]) >= 0x80) bridge.TrustFrames();
  std::size_t sent = 0;
  std::string lastId = "1";
  Output out;
  if (version != nullptr) {
    bridge.OnClientLine(
        std::string(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")") +
            version + "\"}}",
        out);
    CheckOutput(out, sent);
  }
  while (!in.empty()) {
    const std::size_t nl = in.find('\n');
    std::string line(in.substr(0, nl));
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    out = Output{};
    if (line.starts_with('!')) {
      const std::size_t space = line.find(' ');
      const std::string type = line.substr(1, space == std::string::npos ? space : space - 1);
      std::string id = space == std::string::npos ? "" : line.substr(space + 1);
      if (id == "%") id = lastId;
      bridge.OnFrameDropped(type, id, 99, 50, out);
    } else if (line.starts_with('>')) {
      line.erase(0, 1);
      if (auto pct = line.find('%'); pct != std::string::npos) line.replace(pct, 1, lastId);
      auto env = extproto::Decode<extproto::Frame>(line);
      if (env) bridge.OnExtensionFrame(env->Type, env->ID, line, out);
    } else {
      bridge.OnClientLine(line, out);
    }
    CheckOutput(out, sent);
    if (!out.toExtension.empty()) lastId = out.toExtension.back().id;
    Check(bridge.inFlight() <= sent);
  }
  out = Output{};
  bridge.OnExtensionGone("exited with status 0", out);
  CheckOutput(out, sent);
  Check(bridge.inFlight() == 0);
  return 0;
}
