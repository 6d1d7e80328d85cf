#include "jsonrpc.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

namespace kivext::mcp {
namespace {

using kivext::json::Kind;
using kivext::json::Reader;

// Failures are rare and their text is long: built out of line, so that the path of a message
// that reads well stays small.
[[gnu::cold, gnu::noinline]] ReadFailure invalid(std::string message, std::string id = "null") {
  return ReadFailure{kInvalidRequest, std::move(message), std::move(id)};
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What the members of a message held, before the message is judged as a whole. What a
// message keeps is read into it in place, so that a well-formed one is not moved field by
// field from one record into another.
struct Members {
  Message msg;
  bool hasVersion = false;
  bool versionOk = false;
  bool hasId = false;
  std::string idProblem;
  bool hasMethod = false;
  bool methodIsString = false;
  bool hasResultOrError = false;
};

// Functions marked [[gnu::hot]] are the ones every call runs through: the compiler places them
// together, so that a call's code spans fewer instruction-cache lines.

// Reads the id's value: a string or a whole number, kept as its bytes. False when the value
// is no JSON.
[[gnu::hot]] bool readId(Reader& r, Kind kind, Members& m) {
  Reader raw = r;
  auto bytes = raw.ReadRaw();
  if (!bytes) return false;
  m.hasId = true;
  if (kind == Kind::kString) {
    std::string text;
    if (!r.ReadString(text)) return false;
    m.msg.id = *bytes;
    m.msg.idKey = "s:" + text;
  } else if (kind == Kind::kNumber) {
    auto n = r.ReadInt();
    if (!n) {
      m.idProblem = "the id must be a string or a whole number";
    } else {
      m.msg.id = *bytes;
      m.msg.idKey = "n:" + std::to_string(*n);
    }
  } else {
    m.idProblem = kind == Kind::kNull ? "the id must not be null"
                                      : "the id must be a string or a whole number";
  }
  r = raw;  // past the value, however much of it the reads above took
  return true;
}

// Reads the params object r is at, member by member, into m. False when it is no JSON.
[[gnu::hot]] bool readParams(Reader& r, std::string_view text, Members& m) {
  const std::size_t start = r.offset();
  if (!r.BeginObject()) return false;
  m.msg.paramMembers.reserve(4);  // a call's params have two members, a prompt's two or three
  std::string_view key;
  std::string scratch;
  for (;;) {
    auto more = r.NextKey(key, scratch);
    if (!more) return false;
    if (!*more) break;
    // A key with an escape is decoded into scratch, which the next key reuses.
    if (!scratch.empty() && key.data() == scratch.data()) key = m.msg.paramKeys.emplace_front(key);
    auto value = r.ReadRaw();
    if (!value) return false;
    m.msg.paramMembers.emplace_back(key, *value);
  }
  m.msg.params = text.substr(start, r.offset() - start);
  m.msg.paramsRead = true;
  return true;
}

// Reads the members of the object r is at, and checks that nothing follows it: one pass over
// the text, which is all a well-formed message takes. False when any of it is no JSON.
[[gnu::hot]] bool readMembers(Reader& r, std::string_view text, Members& m) {
  std::string_view key;
  std::string scratch;
  if (!r.BeginObject()) return false;
  for (;;) {
    auto more = r.NextKey(key, scratch);
    if (!more) return false;
    if (!*more) break;
    auto peeked = r.Peek();
    if (!peeked) return false;
    const Kind kind = *peeked;
    bool ok = true;
    if (key == "jsonrpc") {
      m.hasVersion = true;
      std::string v;
      if (kind == Kind::kString) {
        ok = r.ReadString(v).ok();
        m.versionOk = ok && v == "2.0";
      } else {
        ok = r.Skip().ok();
      }
    } else if (key == "id") {
      ok = readId(r, kind, m);
    } else if (key == "method") {
      m.hasMethod = true;
      m.methodIsString = kind == Kind::kString;
      ok = (m.methodIsString ? r.ReadString(m.msg.method) : r.Skip()).ok();
    } else if (key == "params") {
      // Of params given twice the later stands, as for any key.
      m.msg.paramsRead = false;
      m.msg.paramMembers.clear();
      if (kind == Kind::kObject) {
        ok = readParams(r, text, m);
        if (!ok) return false;
        continue;
      }
      auto raw = r.ReadRaw();
      ok = raw.ok();
      if (ok) m.msg.params = *raw;
    } else {
      m.hasResultOrError = m.hasResultOrError || key == "result" || key == "error";
      ok = r.Skip().ok();
    }
    if (!ok) return false;
  }
  return r.Finish().ok();
}

// Why text that did not read as a message's members fails. Text that is no JSON is told from
// JSON that is no object by a pass that only checks.
[[gnu::cold, gnu::noinline]] ReadFailure unreadable(std::string_view text) {
  Reader check(text);
  auto st = check.Skip();
  if (st) st = check.Finish();
  if (!st) return ReadFailure{kParseError, "parse error: " + st.error().message, "null"};
  const auto kind = Reader(text).Peek();
  if (!kind || *kind != Kind::kObject) return invalid("a message must be a JSON object");
  return ReadFailure{kParseError, "parse error: the message could not be read", "null"};
}

}  // namespace

[[gnu::hot]] bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (!isSpace(c)) return false;
  }
  return true;
}

[[gnu::hot]] bool IsBatch(std::string_view text) {
  for (char c : text) {
    if (!isSpace(c)) return c == '[';
  }
  return false;
}

[[gnu::hot]] std::variant<Message, ReadFailure> ReadMessage(std::string_view text) {
  Reader r(text);
  const auto kind = r.Peek();
  Members m;
  Message& msg = m.msg;
  msg.id = "null";
  if (!kind || *kind != Kind::kObject || !readMembers(r, text, m)) return unreadable(text);
  if (!m.hasVersion || !m.versionOk) {
    return invalid("a message must carry \"jsonrpc\": \"2.0\"", msg.id);
  }
  if (!m.idProblem.empty()) return invalid(m.idProblem);
  if (m.hasResultOrError && !m.hasMethod) {
    if (!m.hasId) return invalid("a response must carry an id");
    // A response keeps its id alone.
    Message response;
    response.kind = Message::Kind::kResponse;
    response.id = std::move(msg.id);
    response.idKey = std::move(msg.idKey);
    return response;
  }
  if (!m.hasMethod) return invalid("a request must name its method", msg.id);
  if (!m.methodIsString) return invalid("the method must be a string", msg.id);
  msg.kind = m.hasId ? Message::Kind::kRequest : Message::Kind::kNotification;
  return std::move(msg);
}

std::variant<std::vector<std::string_view>, ReadFailure> SplitBatch(std::string_view text) {
  Reader check(text);
  auto st = check.Skip();
  if (st) st = check.Finish();
  if (!st) return ReadFailure{kParseError, "parse error: " + st.error().message, "null"};
  Reader r(text);
  std::vector<std::string_view> out;
  (void)r.BeginArray();
  while (*r.NextElement()) out.push_back(*r.ReadRaw());
  if (out.empty()) return invalid("an empty batch");
  return out;
}

std::string Response(std::string_view id, const Answer& answer) {
  if (const auto* result = std::get_if<RpcResult>(&answer)) return ResultResponse(id, result->json);
  const auto& error = std::get<RpcError>(answer);
  return ErrorResponse(id, error.code, error.message, error.data);
}

std::string ResultResponse(std::string_view id, std::string_view result) {
  std::string out;
  out.reserve(result.size() + id.size() + 32);
  AppendResultHead(out, id);
  out += result;
  out += '}';
  return out;
}

[[gnu::hot]] void AppendResultHead(std::string& out, std::string_view id) {
  out += R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"result":)";
}

std::string ErrorResponse(std::string_view id, int code, std::string_view message,
                          std::string_view data) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  kivext::json::AppendString(out, message);
  if (!data.empty()) {
    out += R"(,"data":)";
    out += data;
  }
  out += "}}";
  return out;
}

std::string Notification(std::string_view method, std::string_view params) {
  std::string out = R"({"jsonrpc":"2.0","method":)";
  kivext::json::AppendString(out, method);
  out += R"(,"params":)";
  out += params;
  out += '}';
  return out;
}

std::optional<std::string> IdKeyOf(Reader& r) {
  auto kind = r.Peek();
  if (!kind) return std::nullopt;
  if (*kind == Kind::kString) {
    std::string s;
    if (!r.ReadString(s)) return std::nullopt;
    return "s:" + s;
  }
  if (*kind == Kind::kNumber) {
    auto n = r.ReadInt();
    if (!n) return std::nullopt;
    return "n:" + std::to_string(*n);
  }
  return std::nullopt;
}

}  // namespace kivext::mcp
