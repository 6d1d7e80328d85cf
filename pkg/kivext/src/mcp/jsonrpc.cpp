#include "jsonrpc.hpp"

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
  std::string params;
  bool hasResultOrError = false;
};

// Reads the id's value: a string or a whole number, kept as its bytes.
void readId(Reader& r, Kind kind, Members& m) {
  Reader raw = r;
  auto bytes = raw.ReadRaw();
  m.hasId = true;
  if (kind == Kind::kString) {
    std::string text;
    (void)r.ReadString(text);
    m.id = std::string(*bytes);
    m.idKey = "s:" + text;
  } else if (kind == Kind::kNumber) {
    auto n = r.ReadInt();
    if (!n) {
      (void)r.Skip();
      m.idProblem = "the id must be a string or a whole number";
      return;
    }
    m.id = std::string(*bytes);
    m.idKey = "n:" + std::to_string(*n);
  } else {
    (void)r.Skip();
    m.idProblem = kind == Kind::kNull ? "the id must not be null"
                                      : "the id must be a string or a whole number";
  }
}

// The text has been checked to be one JSON value, so the reads below fail only on a value of
// another kind than the one read, which the callers look at first.
Members readMembers(Reader& r) {
  Members m;
  std::string key;
  (void)r.BeginObject();
  while (*r.NextKey(key)) {
    const Kind kind = *r.Peek();
    if (key == "jsonrpc") {
      m.hasVersion = true;
      std::string v;
      m.versionOk = kind == Kind::kString && r.ReadString(v).ok() && v == "2.0";
      if (kind != Kind::kString) (void)r.Skip();
    } else if (key == "id") {
      readId(r, kind, m);
    } else if (key == "method") {
      m.hasMethod = true;
      m.methodIsString = kind == Kind::kString;
      if (m.methodIsString) {
        (void)r.ReadString(m.method);
      } else {
        (void)r.Skip();
      }
    } else if (key == "params") {
      m.hasParams = true;
      m.params = std::string(*r.ReadRaw());
    } else if (key == "result" || key == "error") {
      m.hasResultOrError = true;
      (void)r.Skip();
    } else {
      (void)r.Skip();
    }
  }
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
  {
    Reader check(text);
    auto st = check.Skip();
    if (st) st = check.Finish();
    if (!st) return ReadFailure{kParseError, "parse error: " + st.error().message, "null"};
  }
  Reader r(text);
  if (*r.Peek() != Kind::kObject) return invalid("a message must be a JSON object");
  Members m = readMembers(r);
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
  if (m.hasParams) msg.params = std::move(m.params);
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

std::string ResultResponse(std::string_view id, std::string_view result) {
  std::string out;
  out.reserve(result.size() + id.size() + 32);
  out += R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"result":)";
  out += result;
  out += '}';
  return out;
}

std::string ErrorResponse(std::string_view id, int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  kivext::json::AppendString(out, message);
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

}  // namespace kivext::mcp
