// What the HTTP transport reads of a POST body and of the bridge's answers, to tie each answer
// to the exchange waiting for it. Pure: no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivext_mcp {

// One JSON-RPC message of a POST body.
struct PostMessage {
  std::string line;  // its bytes as received, for the bridge
  bool isRequest = false;
  std::string id;       // a request's id as received
  std::string idKey;    // as kivext::mcp::Message::idKey
  std::string cancels;  // a notifications/cancelled's request id key; empty for others
  bool skip = false;    // refused before it reached the bridge
};

struct PostBody {
  bool batch = false;
  bool initialize = false;        // one "initialize" request, alone
  std::string requestedVersion;   // the version that initialize would negotiate
  bool reachesExtension = false;  // a request the extension answers (tools/call, prompts/get)
  std::vector<PostMessage> messages;
  std::vector<std::string> failures;  // error responses for elements of a batch that are no message
};

// A body that is no message at all: the error response it gets with 400.
struct PostFailure {
  std::string response;
};

std::variant<PostBody, PostFailure> ReadPost(std::string_view body);

// The id key of a response the bridge made; nothing for a notification, or an id null.
std::optional<std::string> ResponseIdKey(std::string_view message);

// Whether a response the bridge made carries a result (not an error).
bool IsResult(std::string_view response);

// A batch's responses as one JSON array.
std::string JoinBatch(const std::vector<std::string>& responses);

}  // namespace kivext_mcp
