/*
 * Builds the JSON that answers MCP requests from the extension's declarations and replies.
 * Initialize results, lists, prompts, error results and log params go through a Writer, which
 * takes care of commas and escaping. Tool results are assembled by hand in a string:
 * CallToolResult walks the frame, appendBlocks and appendBlock reshape its content, and
 * appendValue copies the raw bytes or has appendReencoded repair them. The functions keep no state
 * between calls; they share constant tables and small helpers.
 */
#include "mcp_mapping.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>
#include <kivext/wire_names.hpp>

namespace kivext::mcp {
namespace {

using kivext::json::Kind;
using kivext::json::Reader;
using kivext::json::Writer;

// The fallback for a schema that is null, has a problem or is refused by the Writer; it accepts an
// object with any members.
constexpr std::string_view kObjectSchema = R"({"type":"object"})";

// Ordered from least to most severe: LevelRank returns the index, so moving an entry changes how
// levels compare.
constexpr std::string_view kLevels[] = {"debug", "info",     "notice", "warning",
                                        "error", "critical", "alert",  "emergency"};

// Returns why schema is no object schema, or nothing when it is one.
std::string objectSchemaProblem(std::string_view schema) {
  Reader r(schema);
  auto kind = r.Peek();
  if (!kind) return "it is no JSON value";
  if (*kind != Kind::kObject) return "it is a JSON " + std::string(kivext::json::KindName(*kind));
  std::string key;
  std::string type;
  // Set anew by each "type" key, so the last one decides: {"type":"object","type":"string"} is
  // refused.
  bool typed = false;
  if (!r.BeginObject()) return "it is no JSON object";
  for (;;) {
    auto more = r.NextKey(key);
    if (!more) return "it is no JSON object";
    if (!*more) break;
    if (key == "type") {
      auto k = r.Peek();
      typed = k && *k == Kind::kString && r.ReadString(type).ok() && type == "object";
      // ReadString has already consumed a string, but a value of another kind is still ahead of
      // the reader and must be skipped before the next key.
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

// The annotations of a tool, when it has a title or any hint: each only when set.
void annotations(Writer& w, const ToolInfo& t) {
  const kivext::ToolAnnotations& a = t.annotations;
  // Pointers to the optionals, so that unset can be told from false: a hint set to false is still
  // written.
  const std::pair<std::string_view, const std::optional<bool>*> hints[] = {
      {"readOnlyHint", &a.ReadOnly},
      {"destructiveHint", &a.Destructive},
      {"idempotentHint", &a.Idempotent},
      {"openWorldHint", &a.OpenWorld},
  };
  // Decided before the key is written, so that a tool without title or hints gets no empty
  // "annotations" object.
  bool any = !t.title.empty();
  for (const auto& h : hints) any = any || h.second->has_value();
  if (!any) return;
  w.Key("annotations");
  w.BeginObject();
  if (!t.title.empty()) {
    w.Key("title");
    w.String(t.title);
  }
  for (const auto& h : hints) {
    if (!h.second->has_value()) continue;
    w.Key(h.first);
    w.Bool(**h.second);
  }
  w.EndObject();
}

void declaredArguments(Writer& w, const std::vector<kivext::PromptArgument>& arguments) {
  w.Key("arguments");
  w.BeginArray();
  for (const kivext::PromptArgument& a : arguments) {
    w.BeginObject();
    w.Key("name");
    w.String(a.Name);
    if (!a.Description.empty()) {
      w.Key("description");
      w.String(a.Description);
    }
    w.Key("required");
    w.Bool(a.Required);
    w.EndObject();
  }
  w.EndArray();
}

void userTextMessage(Writer& w, std::string_view text) {
  w.BeginObject();
  w.Key("role");
  w.String("user");
  w.Key("content");
  textBlock(w, text);
  w.EndObject();
}

}  // namespace

// An unknown version gets the table's first entry, so the order of kProtocolVersions matters. The
// view returned is of the table, not of requested, and does not depend on the request's text
// staying alive.
std::string_view NegotiateVersion(std::string_view requested) {
  for (std::string_view v : kProtocolVersions) {
    if (v == requested) return v;
  }
  return kProtocolVersions[0];
}

// Batches belong to this one protocol revision, so the match is exact rather than a comparison
// with later versions.
bool BatchesAllowed(std::string_view version) {
  return version == "2025-03-26";
}

// Returns an object schema in every case, and problem tells why the given one was not used. A null
// schema gives the default and leaves problem empty; "[]" gives the default and sets problem; an
// accepted one comes back as AppendCompact writes it.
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

std::string InitializeResult(std::string_view version, std::string_view name,
                             std::string_view serverVersion, bool hasPrompts) {
  ServerFeatures features;
  features.prompts = hasPrompts;
  return InitializeResult(version, name, serverVersion, features);
}

std::string InitializeResult(std::string_view version, std::string_view name,
                             std::string_view serverVersion, const ServerFeatures& features) {
  // Tools and logging are announced unconditionally, the other capabilities only with their flag.
  // An empty object, as for logging, means supported without options, whereas a missing key means
  // not supported. One listChanged flag serves tools, prompts and resources alike.
  Writer w;
  w.BeginObject();
  w.Key("protocolVersion");
  w.String(version);
  w.Key("capabilities");
  w.BeginObject();
  w.Key("tools");
  w.BeginObject();
  w.Key("listChanged");
  w.Bool(features.listChanged);
  w.EndObject();
  if (features.prompts) {
    w.Key("prompts");
    w.BeginObject();
    w.Key("listChanged");
    w.Bool(features.listChanged);
    w.EndObject();
  }
  if (features.resources) {
    w.Key("resources");
    w.BeginObject();
    w.Key("subscribe");
    w.Bool(true);
    w.Key("listChanged");
    w.Bool(features.listChanged);
    w.EndObject();
  }
  if (features.completions) {
    w.Key("completions");
    w.BeginObject();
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
  if (!features.instructions.empty()) {
    w.Key("instructions");
    w.String(features.instructions);
  }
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
    if (!t.title.empty()) {
      w.Key("title");
      w.String(t.title);
    }
    w.Key("description");
    w.String(t.description);
    w.Key("inputSchema");
    // The fallback fills the same key, since a key without a value would break the object. This
    // counts on Raw adding nothing when it refuses its text.
    if (!w.Raw(t.inputSchema)) w.Raw(kObjectSchema).ok();
    if (!t.outputSchema.empty()) {
      w.Key("outputSchema");
      if (!w.Raw(t.outputSchema)) w.Raw(kObjectSchema).ok();
    }
    annotations(w, t);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.take();
}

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
    // A declared prompt shows just the arguments it named, with no "arguments" member when it
    // named none. An undeclared one is offered with a single optional "args", so that free text
    // can still be passed.
    if (p.declared) {
      if (!p.arguments.empty()) declaredArguments(w, p.arguments);
      w.EndObject();
      continue;
    }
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

// A member of a content block that MCP has no name for, kept as written.
struct ExtraMember {
  // A copy, since the view NextKey gave may lie in its scratch string, which a later key can
  // overwrite; raw is a view of the line itself.
  std::string key;
  std::string_view raw;
};

// The text of a JSON string as written (raw, with its quotes), unescaped only when it has to
// be; empty when raw is no string.
std::string stringOf(std::string_view raw) {
  // Without a backslash the text is just what lies between the quotes: "image" is 7 bytes with
  // them and gives the 5 inside. Checking the first quote is enough because raw is one JSON value
  // already read.
  if (raw.size() >= 2 && raw.front() == '"' && raw.find('\\') == std::string_view::npos) {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  std::string out;
  Reader r(raw);
  if (auto k = r.Peek(); !k || *k != Kind::kString || !r.ReadString(out)) out.clear();
  return out;
}

// Whether every byte of s is part of a valid UTF-8 sequence (shortest form, no surrogates,
// at most U+10FFFF).
bool validUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // C0 and C1 could start only overlong forms, and 80 to BF are continuation bytes, so both end
    // in the last else.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      // The second byte settles the special cases: E0 80 would be overlong, ED A0 a surrogate, F4
      // 90 above U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The length is tested first, so a sequence cut off by the end of s is refused before bytes
    // past it are read: E2 82 has 2 bytes left where 3 are needed.
    if (static_cast<std::size_t>(end - p) < n || p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i < n; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += n;
  }
  return true;
}

// Appends the value r is at with every string re-encoded, so that a byte that is not UTF-8
// becomes U+FFFD, as every other text the client gets.
kivext::Status appendReencoded(std::string& out, Reader& r) {
  // On an error out may hold part of a value, so the caller must discard it; CallToolResult does
  // so by returning the error instead.
  auto kind = r.Peek();
  if (!kind) return kind.error();
  std::string text;
  switch (*kind) {
    case Kind::kString:
      if (auto st = r.ReadString(text); !st) return st;
      kivext::json::AppendString(out, text);
      return {};
    case Kind::kArray: {
      if (auto st = r.BeginArray(); !st) return st;
      out += '[';
      for (bool first = true;; first = false) {
        auto more = r.NextElement();
        if (!more) return more.error();
        if (!*more) break;
        if (!first) out += ',';
        if (auto st = appendReencoded(out, r); !st) return st;
      }
      out += ']';
      return {};
    }
    case Kind::kObject: {
      if (auto st = r.BeginObject(); !st) return st;
      out += '{';
      for (bool first = true;; first = false) {
        auto more = r.NextKey(text);
        if (!more) return more.error();
        if (!*more) break;
        if (!first) out += ',';
        kivext::json::AppendString(out, text);
        out += ':';
        if (auto st = appendReencoded(out, r); !st) return st;
      }
      out += '}';
      return {};
    }
    default: {
      auto raw = r.ReadRaw();
      if (!raw) return raw.error();
      out += *raw;
      return {};
    }
  }
}

// Appends a value of the frame as it stands when it is valid UTF-8 throughout, which it
// nearly always is, else re-encoded.
kivext::Status appendValue(std::string& out, std::string_view raw) {
  if (validUtf8(raw)) {
    out += raw;
    return {};
  }
  Reader r(raw);
  return appendReencoded(out, r);
}

// Appends one content block as MCP has it. Text, image and audio blocks get the members MCP
// requires ("text"; "data" and "mimeType", which the frame calls "mime_type"), empty when the
// frame leaves them out, first, then every other member as the extension wrote it; any other
// block goes as written. Of a key given twice the later stands. Values are copied as the
// line has them (read and validated, so each is one JSON value).
kivext::Status appendBlock(std::string& out, std::string_view block) {
  // The loop just collects views of the raw values; the output is then written in a fixed order,
  // however the keys came. {"mime_type":"image/png","type":"image","data":"AA=="} becomes
  // {"type":"image","data":"AA==","mimeType":"image/png"}.
  Reader r(block);
  if (auto st = r.BeginObject(); !st) return st.error();
  std::string_view type, text, data, mime, mimeWire, uri, linkName, title, description, blob;
  std::vector<ExtraMember> extra;
  std::string_view key;
  std::string scratch;
  for (;;) {
    auto more = r.NextKey(key, scratch);
    if (!more) return more.error();
    if (!*more) break;
    auto value = r.ReadRaw();
    if (!value) return value.error();
    if (key == "type") {
      type = *value;
    } else if (key == "text") {
      text = *value;
    } else if (key == "data") {
      data = *value;
    } else if (key == "mimeType") {
      mime = *value;
    } else if (key == "mime_type") {
      mimeWire = *value;
    } else if (key == "uri") {
      uri = *value;
    } else if (key == "name") {
      linkName = *value;
    } else if (key == "title") {
      title = *value;
    } else if (key == "description") {
      description = *value;
    } else if (key == "blob") {
      blob = *value;
    } else {
      auto same = std::find_if(extra.begin(), extra.end(),
                               [&](const ExtraMember& m) { return m.key == key; });
      if (same != extra.end()) {
        same->raw = *value;
      } else {
        extra.push_back({std::string(key), *value});
      }
    }
  }
  const std::string kind = stringOf(type);
  const bool isText = kind == "text";
  const bool isResource = kind == "resource";
  const bool isLink = kind == "resource_link";
  // An embedded resource already in MCP's shape, as another program may write it, goes as it
  // is; the runtime writes its members flat, as the frame's keys.
  const bool nested = std::any_of(extra.begin(), extra.end(),
                                  [](const ExtraMember& m) { return m.key == "resource"; });
  if ((!isText && !isResource && !isLink && kind != "image" && kind != "audio") ||
      (isResource && nested)) {
    return appendValue(out, block);
  }
  // The comma can go first unconditionally because "type", or "uri" inside a resource, is already
  // written. Keys are plain literals and are not escaped.
  auto member = [&](std::string_view memberKey, std::string_view raw) {
    out += ",\"";
    out += memberKey;
    out += "\":";
    return appendValue(out, raw.empty() ? std::string_view("\"\"") : raw);
  };
  // A member MCP has as optional, left out when empty as the record's is.
  auto optional = [&](std::string_view memberKey, std::string_view raw) -> kivext::Status {
    if (raw.empty() || raw == "\"\"" || raw == "null") return {};
    return member(memberKey, raw);
  };
  // The MCP spelling wins over the frame's when both are given, whichever came first.
  const std::string_view mimeType = mime.empty() ? mimeWire : mime;
  out += "{\"type\":";
  out += type;
  if (isText) {
    if (auto st = member("text", text); !st) return st;
  } else if (isResource) {
    out += R"(,"resource":{"uri":)";
    // Written without member, as the first key of the nested object must have no comma before it.
    if (auto st = appendValue(out, uri.empty() ? std::string_view("\"\"") : uri); !st) return st;
    if (auto st = optional("mimeType", mimeType); !st) return st;
    // One of the two goes out: blob when it holds something, else text, which is then written even
    // if empty.
    const bool binary = !blob.empty() && blob != "\"\"" && blob != "null";
    if (auto st = binary ? member("blob", blob) : member("text", text); !st) return st;
    out += '}';
  } else if (isLink) {
    if (auto st = member("uri", uri); !st) return st;
    if (auto st = member("name", linkName); !st) return st;
    if (auto st = optional("title", title); !st) return st;
    if (auto st = optional("description", description); !st) return st;
    if (auto st = optional("mimeType", mimeType); !st) return st;
  } else {
    if (auto st = member("data", data); !st) return st;
    if (auto st = member("mimeType", mimeType); !st) return st;
  }
  // For a resource these land in the outer block, as the nested object was closed above.
  for (const auto& m : extra) {
    out += ',';
    kivext::json::AppendString(out, m.key);
    out += ':';
    if (auto st = appendValue(out, m.raw); !st) return st;
  }
  out += '}';
  return {};
}

// Appends every block of the array r is at, each as appendBlock has it, and leaves r past it.
kivext::Status appendBlocks(std::string& out, Reader& r) {
  // Writes the blocks with commas between them but no brackets, which the caller supplies; an
  // empty array appends nothing.
  if (auto st = r.BeginArray(); !st) return st.error();
  for (bool first = true;; first = false) {
    auto more = r.NextElement();
    if (!more) return more.error();
    if (!*more) return {};
    auto block = r.ReadRaw();
    if (!block) return block.error();
    if (!first) out += ',';
    if (auto st = appendBlock(out, *block); !st) return st.error();
  }
}

}  // namespace

kivext::Result<std::string> CallToolResult(std::string_view toolResultLine) {
  Reader r(toolResultLine);
  if (auto st = r.BeginObject(); !st) return st.error();
  std::string_view isError, structured, key;
  std::string scratch;
  // The array is opened before the frame is read, so "content" leads the result wherever its key
  // stands, and a frame without it gives an empty array.
  std::string out = "{\"content\":[";
  bool haveContent = false;
  for (;;) {
    auto more = r.NextKey(key, scratch);
    if (!more) return more.error();
    if (!*more) break;
    if (key == "content" && !haveContent && r.NextByte() == '[') {
      // The blocks are taken as the reader passes them, so that the content is read once;
      // a second "content", which stands instead, is read apart below.
      haveContent = true;
      if (auto st = appendBlocks(out, r); !st) return st.error();
      continue;
    }
    auto value = r.ReadRaw();
    if (!value) return value.error();
    if (key == "is_error") isError = *value;
    if (key == "structured_content") structured = *value;
    if (key == "content") {
      // Cuts out back to the 12 bytes before the first block, dropping what an earlier "content"
      // added. A later value that is no array therefore leaves the content empty.
      out.resize(std::string_view("{\"content\":[").size());
      if (!value->empty() && value->front() == '[') {
        Reader c(*value);
        if (auto st = appendBlocks(out, c); !st) return st.error();
      }
    }
  }
  out += ']';
  if (!structured.empty() && structured != "null") {
    out += ",\"structuredContent\":";
    if (auto st = appendValue(out, structured); !st) return st.error();
  }
  // Compares the raw bytes: just the literal true marks an error, and a missing or other value
  // gives false.
  out += isError == "true" ? ",\"isError\":true}" : ",\"isError\":false}";
  return out;
}

// Reports the failure inside an ordinary result marked isError, as distinct from an RpcError,
// which becomes a JSON-RPC error response.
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

// Joins title, lines and footer with newlines: title T, lines a and b and footer f give four
// lines. The separator depends on out having text, so an empty title leaves no blank first line.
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

kivext::Result<std::string> GetPromptResult(const extproto::CommandResponseFromExt& response,
                                            std::string_view description) {
  if (!response.Error.empty()) return kivext::Error{response.Error};
  Writer w;
  w.BeginObject();
  w.Key("description");
  w.String(description);
  w.Key("messages");
  w.BeginArray();
  // The first source present wins: messages, then a panel, then the text the action names. An
  // action with no branch here yields an empty "messages" array.
  if (!response.Messages.empty()) {
    std::string block;
    for (const extproto::PromptMessage& m : response.Messages) {
      w.BeginObject();
      w.Key("role");
      // A role other than "assistant" becomes "user", so an empty or unknown one still gets a name
      // MCP knows.
      w.String(m.Role == "assistant" ? "assistant" : "user");
      w.Key("content");
      block.clear();
      AppendContentBlock(block, m.Content);
      w.Raw(block).ok();
      w.EndObject();
    }
  } else if (response.OpenPanel) {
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

// A higher rank is more severe: "info" is 1, "warning" 3. An unknown level gives -1, which sorts
// below "debug", so a caller has to tell it apart before comparing.
int LevelRank(std::string_view level) {
  for (int i = 0; i < static_cast<int>(std::size(kLevels)); ++i) {
    if (kLevels[i] == level) return i;
  }
  return -1;
}

// An unknown or empty level becomes "info", and the three names returned are all in kLevels, so
// LevelRank of the result is never -1.
std::string_view LevelOfNotify(std::string_view notifyLevel) {
  if (notifyLevel == "warn") return "warning";
  if (notifyLevel == "error") return "error";
  return "info";
}

// The level is written as given, without a check against kLevels, and text goes out as a JSON
// string even when it is itself JSON.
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

}  // namespace kivext::mcp
