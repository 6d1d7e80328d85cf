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

ReadFailure invalid(std::string message, std::string id = "null") {
  return ReadFailure{kInvalidRequest, std::move(message), std::move(id)};
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What the members of a message held, before the message is judged as a whole.
struct Members {
  bool hasVersion = false;
  bool versionOk = false;
  bool hasId = false;
  std::string id = "null";
  std::string idKey;
  std::string idProblem;
  bool hasMethod = false;
  bool methodIsString = false;
  std::string method;
  bool hasParams = false;
  std::string_view params;
  bool paramsRead = false;
  std::vector<std::pair<std::string_view, std::string_view>> paramMembers;
  std::forward_list<std::string> paramKeys;
  bool hasResultOrError = false;
};

// Reads the id's value: a string or a whole number, kept as its bytes. False when the value
// is no JSON.
bool readId(Reader& r, Kind kind, Members& m) {
  Reader raw = r;
  auto bytes = raw.ReadRaw();
  if (!bytes) return false;
  m.hasId = true;
  if (kind == Kind::kString) {
    std::string text;
    if (!r.ReadString(text)) return false;
    m.id = std::string(*bytes);
    m.idKey = "s:" + text;
  } else if (kind == Kind::kNumber) {
    auto n = r.ReadInt();
    if (!n) {
      m.idProblem = "the id must be a string or a whole number";
    } else {
      m.id = std::string(*bytes);
      m.idKey = "n:" + std::to_string(*n);
    }
  } else {
    m.idProblem = kind == Kind::kNull ? "the id must not be null"
                                      : "the id must be a string or a whole number";
  }
  r = raw;  // past the value, however much of it the reads above took
  return true;
}

// Reads the params object r is at, member by member, into m. False when it is no JSON.
bool readParams(Reader& r, std::string_view text, Members& m) {
  const std::size_t start = r.offset();
  if (!r.BeginObject()) return false;
  m.paramMembers.reserve(4);  // a call's params have two members, a prompt's two or three
  std::string_view key;
  std::string scratch;
  for (;;) {
    auto more = r.NextKey(key, scratch);
    if (!more) return false;
    if (!*more) break;
    // A key with an escape is decoded into scratch, which the next key reuses.
    if (!scratch.empty() && key.data() == scratch.data()) key = m.paramKeys.emplace_front(key);
    auto value = r.ReadRaw();
    if (!value) return false;
    m.paramMembers.emplace_back(key, *value);
  }
  m.params = text.substr(start, r.offset() - start);
  m.paramsRead = true;
  return true;
}

// Reads the members of the object r is at, and checks that nothing follows it: one pass over
// the text, which is all a well-formed message takes. Nothing when any of it is no JSON.
std::optional<Members> readMembers(Reader& r, std::string_view text) {
  Members m;
  std::string_view key;
  std::string scratch;
  if (!r.BeginObject()) return std::nullopt;
  for (;;) {
    auto more = r.NextKey(key, scratch);
    if (!more) return std::nullopt;
    if (!*more) break;
    auto peeked = r.Peek();
    if (!peeked) return std::nullopt;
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
      ok = (m.methodIsString ? r.ReadString(m.method) : r.Skip()).ok();
    } else if (key == "params") {
      m.hasParams = true;
      // Of params given twice the later stands, as for any key.
      m.paramsRead = false;
      m.paramMembers.clear();
      if (kind == Kind::kObject) {
        ok = readParams(r, text, m);
        if (!ok) return std::nullopt;
        continue;
      }
      auto raw = r.ReadRaw();
      ok = raw.ok();
      if (ok) m.params = *raw;
    } else {
      m.hasResultOrError = m.hasResultOrError || key == "result" || key == "error";
      ok = r.Skip().ok();
    }
    if (!ok) return std::nullopt;
  }
  if (!r.Finish()) return std::nullopt;
  return m;
}

}  // namespace

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (!isSpace(c)) return false;
  }
  return true;
}

bool IsBatch(std::string_view text) {
  for (char c : text) {
    if (!isSpace(c)) return c == '[';
  }
  return false;
}

std::variant<Message, ReadFailure> ReadMessage(std::string_view text) {
  Reader r(text);
  const auto kind = r.Peek();
  std::optional<Members> read;
  if (kind && *kind == Kind::kObject) read = readMembers(r, text);
  if (!read) {
    // Text that is no JSON is told from JSON that is no object by a pass that only checks.
    Reader check(text);
    auto st = check.Skip();
    if (st) st = check.Finish();
    if (!st) return ReadFailure{kParseError, "parse error: " + st.error().message, "null"};
    if (*kind != Kind::kObject) return invalid("a message must be a JSON object");
    return ReadFailure{kParseError, "parse error: the message could not be read", "null"};
  }
  Members& m = *read;
  if (!m.hasVersion || !m.versionOk) {
    return invalid("a message must carry \"jsonrpc\": \"2.0\"", m.id);
  }
  if (!m.idProblem.empty()) return invalid(m.idProblem);
  Message msg;
  if (m.hasResultOrError && !m.hasMethod) {
    if (!m.hasId) return invalid("a response must carry an id");
    msg.kind = Message::Kind::kResponse;
    msg.id = std::move(m.id);
    msg.idKey = std::move(m.idKey);
    return msg;
  }
  if (!m.hasMethod) return invalid("a request must name its method", m.id);
  if (!m.methodIsString) return invalid("the method must be a string", m.id);
  msg.kind = m.hasId ? Message::Kind::kRequest : Message::Kind::kNotification;
  msg.id = std::move(m.id);
  msg.idKey = std::move(m.idKey);
  msg.method = std::move(m.method);
  if (m.hasParams) msg.params = m.params;
  msg.paramsRead = m.paramsRead;
  msg.paramMembers = std::move(m.paramMembers);
  msg.paramKeys = std::move(m.paramKeys);
  return msg;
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

void AppendResultHead(std::string& out, std::string_view id) {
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
