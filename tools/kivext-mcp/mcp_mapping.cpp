/*
 * Turns kivext extension data into the JSON bodies MCP expects: the initialize result, tool and
 * prompt lists, tool and prompt results, and log params. The functions keep no shared state beyond
 * constant tables, and those that produce JSON build it in a local Writer and return the text.
 * Tool result frames arrive as raw JSON and are split into members whose bytes are mostly passed
 * on unparsed, so members unknown here survive. InputSchemaFor vets a tool's schema before
 * ToolsListResult embeds it.
 */
#include "mcp_mapping.hpp"

#include <algorithm>
#include <utility>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>
#include <kivext/wire_names.hpp>

namespace kivext_mcp {
namespace {

using kivext::json::Kind;
using kivext::json::Reader;
using kivext::json::Writer;

// Stands in wherever a tool has no usable schema; it accepts any object.
constexpr std::string_view kObjectSchema = R"({"type":"object"})";

// Ordered from least to most severe, since LevelRank returns the index: "debug" is 0, "warning" is
// 3. Reordering changes every rank comparison.
constexpr std::string_view kLevels[] = {"debug", "info",     "notice", "warning",
                                        "error", "critical", "alert",  "emergency"};

// Returns why schema is no object schema, or nothing when it is one.
std::string objectSchemaProblem(std::string_view schema) {
  // Only the top level is inspected; nested values are skipped over. The results are sentence
  // fragments for a caller to put after its own words.
  Reader r(schema);
  auto kind = r.Peek();
  if (!kind) return "it is no JSON value";
  if (*kind != Kind::kObject) return "it is a JSON " + std::string(kivext::json::KindName(*kind));
  std::string key;
  std::string type;
  bool typed = false;
  if (!r.BeginObject()) return "it is no JSON object";
  for (;;) {
    auto more = r.NextKey(key);
    if (!more) return "it is no JSON object";
    if (!*more) break;
    if (key == "type") {
      auto k = r.Peek();
      // Assigned anew at each "type" key, so a repeated key is judged by its last value. A list
      // such as ["object","null"] leaves it false.
      typed = k && *k == Kind::kString && r.ReadString(type).ok() && type == "object";
      // ReadString has already consumed a string; any other kind must be skipped here, or the next
      // NextKey would start on the value.
      if (k && *k != Kind::kString && !r.Skip()) return "it is no JSON object";
    } else if (!r.Skip()) {
      return "it is no JSON object";
    }
  }
  if (!r.Finish()) return "it is no single JSON value";
  if (!typed) return "its \"type\" is not \"object\"";
  return {};
}

void textBlock(Writer& w, std::string_view text) {
  w.BeginObject();
  w.Key("type");
  w.String("text");
  w.Key("text");
  w.String(text);
  w.EndObject();
}

// Here "content" is a single block, whereas tool results hold an array of blocks.
void userTextMessage(Writer& w, std::string_view text) {
  w.BeginObject();
  w.Key("role");
  w.String("user");
  w.Key("content");
  textBlock(w, text);
  w.EndObject();
}

}  // namespace

// An unknown version gets the first table entry instead of an error, so the order of
// kProtocolVersions decides what is offered. The view returned is of the table's entry, not of the
// caller's text.
std::string_view NegotiateVersion(std::string_view requested) {
  for (std::string_view v : kProtocolVersions) {
    if (v == requested) return v;
  }
  return kProtocolVersions[0];
}

bool BatchesAllowed(std::string_view version) {
  return version == "2025-03-26";
}

// The return value is usable as a schema in all cases; problem tells whether the tool's own one
// was refused. A JSON null counts as "no schema given" and gets the default with problem left
// empty.
std::string InputSchemaFor(std::string_view schema, std::string& problem) {
  problem.clear();
  Reader r(schema);
  if (auto k = r.Peek(); k && *k == Kind::kNull && r.ReadNull() && r.Finish()) {
    return std::string(kObjectSchema);
  }
  problem = objectSchemaProblem(schema);
  if (!problem.empty()) return std::string(kObjectSchema);
  std::string out;
  if (!kivext::json::AppendCompact(out, schema)) {
    problem = "it is no JSON value";
    return std::string(kObjectSchema);
  }
  return out;
}

// In MCP the presence of a capability key is the declaration: "logging" is an empty object, and
// "prompts" is omitted entirely when there are none.
std::string InitializeResult(std::string_view version, std::string_view name,
                             std::string_view serverVersion, bool hasPrompts) {
  Writer w;
  w.BeginObject();
  w.Key("protocolVersion");
  w.String(version);
  w.Key("capabilities");
  w.BeginObject();
  w.Key("tools");
  w.BeginObject();
  w.Key("listChanged");
  w.Bool(false);
  w.EndObject();
  if (hasPrompts) {
    w.Key("prompts");
    w.BeginObject();
    w.Key("listChanged");
    w.Bool(false);
    w.EndObject();
  }
  w.Key("logging");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  w.Key("serverInfo");
  w.BeginObject();
  w.Key("name");
  w.String(name);
  w.Key("version");
  w.String(serverVersion);
  w.EndObject();
  w.EndObject();
  return w.take();
}

std::string ToolsListResult(const std::vector<ToolInfo>& tools) {
  Writer w;
  w.BeginObject();
  w.Key("tools");
  w.BeginArray();
  for (const auto& t : tools) {
    w.BeginObject();
    w.Key("name");
    w.String(t.name);
    w.Key("description");
    w.String(t.description);
    w.Key("inputSchema");
    // The key is already written and needs a value, so bytes that Raw refuses are replaced by the
    // default schema.
    if (!w.Raw(t.inputSchema)) w.Raw(kObjectSchema).ok();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.take();
}

// Each prompt takes one optional free-text argument, "args".
std::string PromptsListResult(const std::vector<PromptInfo>& prompts) {
  Writer w;
  w.BeginObject();
  w.Key("prompts");
  w.BeginArray();
  for (const auto& p : prompts) {
    w.BeginObject();
    w.Key("name");
    w.String(p.name);
    w.Key("description");
    w.String(p.description);
    w.Key("arguments");
    w.BeginArray();
    w.BeginObject();
    w.Key("name");
    w.String("args");
    w.Key("description");
    w.String("the text typed after the command");
    w.Key("required");
    w.Bool(false);
    w.EndObject();
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.take();
}

namespace {

// The members of one JSON object as written, each value's bytes; of a key given twice the later
// stands, in the place of the first.
kivext::Result<std::vector<std::pair<std::string, std::string_view>>> membersOf(Reader& r) {
  // The values are views, not copies, so the text under the reader must outlive this list.
  std::vector<std::pair<std::string, std::string_view>> members;
  if (auto st = r.BeginObject(); !st) return st.error();
  std::string key;
  for (;;) {
    auto more = r.NextKey(key);
    if (!more) return more.error();
    if (!*more) break;
    auto value = r.ReadRaw();
    if (!value) return value.error();
    auto same =
        std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    // {"a":1,"b":2,"a":3} becomes a=3, b=2.
    if (same != members.end()) {
      same->second = *value;
    } else {
      members.emplace_back(key, *value);
    }
  }
  return members;
}

// An empty view means the key is absent. That is unambiguous because no JSON value has zero bytes:
// even an empty string is its two quotes.
std::string_view rawOf(const std::vector<std::pair<std::string, std::string_view>>& members,
                       std::string_view key) {
  for (const auto& [k, v] : members) {
    if (k == key) return v;
  }
  return {};
}

// One content block as MCP has it. Text, image and audio blocks get the members MCP requires
// ("text"; "data" and "mimeType", the frame's "mime_type"), empty when the frame omits them,
// first, then every other member the extension wrote; any other block goes as written.
kivext::Status contentBlock(Writer& w, std::string_view block) {
  Reader r(block);
  auto members = membersOf(r);
  if (!members) return members.error();
  std::string type;
  // A missing or non-string "type" leaves type empty, which sends the block down the pass-through
  // path below.
  if (std::string_view raw = rawOf(*members, "type"); !raw.empty()) {
    Reader t(raw);
    if (auto k = t.Peek(); k && *k == Kind::kString) (void)t.ReadString(type);
  }
  const bool text = type == "text";
  const bool media = type == "image" || type == "audio";
  if (!text && !media) return w.Raw(block);
  w.BeginObject();
  w.Key("type");
  w.String(type);
  auto required = [&](std::string_view key, std::string_view raw) -> kivext::Status {
    w.Key(key);
    if (raw.empty()) {
      w.String("");
      return {};
    }
    return w.Raw(raw);
  };
  // The MCP spelling wins when a frame carries both.
  std::string_view mime = rawOf(*members, "mimeType");
  if (mime.empty()) mime = rawOf(*members, "mime_type");
  if (text) {
    if (auto st = required("text", rawOf(*members, "text")); !st) return st;
  } else {
    if (auto st = required("data", rawOf(*members, "data")); !st) return st;
    if (auto st = required("mimeType", mime); !st) return st;
  }
  // Members written above are skipped so that no key appears twice. For example
  // {"mime_type":"image/png","x":1,"type":"image"} comes out as type, an empty data, mimeType
  // "image/png", then x.
  for (const auto& [key, raw] : *members) {
    if (key == "type" || key == "mime_type" || key == "mimeType" ||
        key == (text ? "text" : "data")) {
      continue;
    }
    w.Key(key);
    if (auto st = w.Raw(raw); !st) return st;
  }
  w.EndObject();
  return {};
}

}  // namespace

// Malformed JSON is returned as an error and the half-built output dropped, but "content" that is
// absent or no array just gives an empty list.
kivext::Result<std::string> CallToolResult(std::string_view toolResultLine) {
  Reader r(toolResultLine);
  auto members = membersOf(r);
  if (!members) return members.error();
  Writer w;
  w.BeginObject();
  w.Key("content");
  w.BeginArray();
  if (std::string_view content = rawOf(*members, "content"); !content.empty()) {
    Reader c(content);
    if (auto k = c.Peek(); k && *k == Kind::kArray) {
      if (auto st = c.BeginArray(); !st) return st.error();
      for (;;) {
        auto more = c.NextElement();
        if (!more) return more.error();
        if (!*more) break;
        auto block = c.ReadRaw();
        if (!block) return block.error();
        if (auto st = contentBlock(w, *block); !st) return st.error();
      }
    }
  }
  w.EndArray();
  bool isError = false;
  if (std::string_view flag = rawOf(*members, "is_error"); !flag.empty()) {
    Reader f(flag);
    auto b = f.ReadBool();
    // Absent or non-boolean flags count as success.
    isError = b && *b;
  }
  w.Key("isError");
  w.Bool(isError);
  w.EndObject();
  return w.take();
}

// Reports a failure inside a normal tool result, which lets the model read the text, unlike a
// JSON-RPC error.
std::string ErrorToolResult(std::string_view text) {
  Writer w;
  w.BeginObject();
  w.Key("content");
  w.BeginArray();
  textBlock(w, text);
  w.EndArray();
  w.Key("isError");
  w.Bool(true);
  w.EndObject();
  return w.take();
}

// A line break is added only once there is text before it. Title "T", lines "a" and "", footer "f"
// give "T\na\n\nf", while blank lines ahead of the first text vanish.
std::string PanelText(const extproto::PanelSpec& panel) {
  std::string out = panel.Title;
  for (const auto& line : panel.Lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  if (!panel.Footer.empty()) {
    if (!out.empty()) out += '\n';
    out += panel.Footer;
  }
  return out;
}

// An error wins over everything, and an open panel wins over the action. Any action not listed
// here yields an empty message list, not an error.
kivext::Result<std::string> GetPromptResult(const extproto::CommandResponseFromExt& response,
                                            std::string_view description) {
  if (!response.Error.empty()) return kivext::Error{response.Error};
  Writer w;
  w.BeginObject();
  w.Key("description");
  w.String(description);
  w.Key("messages");
  w.BeginArray();
  if (response.OpenPanel) {
    userTextMessage(w, PanelText(*response.OpenPanel));
  } else if (response.Action == kivext::action::kDisplay) {
    userTextMessage(w, response.Display);
  } else if (response.Action == kivext::action::kPrompt) {
    userTextMessage(w, response.Prompt);
  } else if (response.Action == kivext::action::kInsert) {
    userTextMessage(w, response.Insert);
  }
  w.EndArray();
  w.EndObject();
  return w.take();
}

// Matching is exact and case-sensitive. The -1 for an unknown name sorts below "debug", so callers
// must test for it before comparing ranks.
int LevelRank(std::string_view level) {
  for (int i = 0; i < static_cast<int>(std::size(kLevels)); ++i) {
    if (kLevels[i] == level) return i;
  }
  return -1;
}

// Only "warn" changes its spelling; anything unrecognised, the empty string included, becomes
// "info". All results are names LevelRank knows.
std::string_view LevelOfNotify(std::string_view notifyLevel) {
  if (notifyLevel == "warn") return "warning";
  if (notifyLevel == "error") return "error";
  return "info";
}

// The text goes out as a JSON string under "data", and level is written unchecked.
std::string LogMessageParams(std::string_view level, std::string_view logger,
                             std::string_view text) {
  Writer w;
  w.BeginObject();
  w.Key("level");
  w.String(level);
  w.Key("logger");
  w.String(logger);
  w.Key("data");
  w.String(text);
  w.EndObject();
  return w.take();
}

}  // namespace kivext_mcp
