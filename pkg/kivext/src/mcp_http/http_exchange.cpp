/*
 * Turns the text of a POST into the messages, ids and flags an exchange waits on, and reads the
 * same id keys back out of responses. ReadPost sorts the text into blank, batch or single message;
 * fromMessage then fills one entry for each message and raises the flags kept on the whole body.
 * ResponseIdKey and IsResult work on the fixed opening of a response, so they depend on its exact
 * member order and spacing. Both directions take their keys from mcp::IdKeyOf or the message
 * reader, which is what lets them be compared.
 */
#include "http_exchange.hpp"

#include <kivext/json/reader.hpp>

#include "jsonrpc.hpp"
#include "mcp_mapping.hpp"

namespace kivext_mcp {

using kivext::json::Kind;
using kivext::json::Reader;
namespace mcp = kivext::mcp;

namespace {

// The layout every response of the bridge starts with (see kivext::mcp::ResultResponse).
constexpr std::string_view kResponseStart = R"({"jsonrpc":"2.0","id":)";

// The string member key of a JSON object; nothing when absent or no string.
std::optional<std::string> stringMember(std::string_view object, std::string_view key,
                                        std::string* rawKeyOf = nullptr) {
  // A message without params arrives here as empty text and simply has no such member.
  if (object.empty()) return std::nullopt;
  Reader r(object);
  auto kind = r.Peek();
  if (!kind || *kind != Kind::kObject || !r.BeginObject()) return std::nullopt;
  std::string k;
  std::optional<std::string> found;
  for (;;) {
    auto more = r.NextKey(k);
    if (!more || !*more) break;
    if (k == key) {
      if (rawKeyOf != nullptr) {
        auto idKey = mcp::IdKeyOf(r);
        // A value that yields no id key ends the search with nothing, even if an earlier duplicate
        // gave one.
        if (!idKey) return std::nullopt;
        *rawKeyOf = *idKey;
        // The key itself went out through rawKeyOf; the empty string only marks that the member
        // was found.
        found = "";
        continue;
      }
      std::string s;
      auto vk = r.Peek();
      if (vk && *vk == Kind::kString && r.ReadString(s)) {
        // The scan goes on to the end of the object, so the last string under a repeated key wins.
        found = s;
        continue;
      }
    }
    if (!r.Skip()) break;
  }
  return found;
}

PostMessage fromMessage(const mcp::Message& m, std::string_view bytes, PostBody& body) {
  PostMessage out;
  out.line = std::string(bytes);
  if (m.kind == mcp::Message::Kind::kRequest) {
    out.isRequest = true;
    out.id = m.id;
    out.idKey = m.idKey;
    // The flag belongs to the whole body: one such request in a batch raises it, and no later
    // element lowers it.
    if (m.method == "tools/call" || m.method == "prompts/get") body.reachesExtension = true;
  } else if (m.kind == mcp::Message::Kind::kNotification && m.method == "notifications/cancelled") {
    std::string key;
    if (stringMember(m.params, "requestId", &key)) out.cancels = key;
  }
  return out;
}

}  // namespace

std::variant<PostBody, PostFailure> ReadPost(std::string_view text) {
  PostBody body;
  if (mcp::IsBlank(text)) {
    return PostFailure{mcp::ErrorResponse("null", mcp::kInvalidRequest, "the body is empty")};
  }
  if (mcp::IsBatch(text)) {
    body.batch = true;
    auto split = mcp::SplitBatch(text);
    if (auto* f = std::get_if<mcp::ReadFailure>(&split)) {
      return PostFailure{mcp::ErrorResponse(f->id, f->code, f->message)};
    }
    for (std::string_view element : std::get<std::vector<std::string_view>>(split)) {
      auto read = mcp::ReadMessage(element);
      if (auto* f = std::get_if<mcp::ReadFailure>(&read)) {
        // A bad element costs only its own error response; the rest of the batch is still read.
        body.failures.push_back(mcp::ErrorResponse(f->id, f->code, f->message));
        continue;
      }
      body.messages.push_back(fromMessage(std::get<mcp::Message>(read), element, body));
    }
    return body;
  }
  auto read = mcp::ReadMessage(text);
  if (auto* f = std::get_if<mcp::ReadFailure>(&read)) {
    return PostFailure{mcp::ErrorResponse(f->id, f->code, f->message)};
  }
  const auto& m = std::get<mcp::Message>(read);
  if (m.kind == mcp::Message::Kind::kRequest && m.method == "initialize") {
    body.initialize = true;
    // A missing or non-string protocolVersion is negotiated as an empty one, so the field is
    // filled for every initialize.
    body.requestedVersion =
        std::string(mcp::NegotiateVersion(stringMember(m.params, "protocolVersion").value_or("")));
  }
  body.messages.push_back(fromMessage(m, text, body));
  return body;
}

std::optional<std::string> ResponseIdKey(std::string_view message) {
  if (!message.starts_with(kResponseStart)) return std::nullopt;
  Reader r(message.substr(kResponseStart.size()));
  return mcp::IdKeyOf(r);
}

bool IsResult(std::string_view response) {
  if (!response.starts_with(kResponseStart)) return false;
  Reader r(response.substr(kResponseStart.size()));
  if (!r.Skip()) return false;
  // The offset counts from after the opening, hence the sum. With id 7 the opening is 22 bytes and
  // the id 1, so the rest starts at byte 23, at the comma before "result".
  const std::string_view rest = response.substr(kResponseStart.size() + r.offset());
  return rest.starts_with(R"(,"result":)");
}

std::string JoinBatch(const std::vector<std::string>& responses) {
  std::string out = "[";
  for (std::size_t i = 0; i < responses.size(); ++i) {
    if (i > 0) out += ',';
    out += responses[i];
  }
  out += ']';
  return out;
}

}  // namespace kivext_mcp
