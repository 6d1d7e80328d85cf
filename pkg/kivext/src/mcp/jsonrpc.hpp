// The bridge's JSON-RPC 2.0 layer toward the MCP client: reading one message from a line, and
// writing responses and notifications. Pure: no I/O.
#pragma once

#include <cstddef>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <kivext/json/reader.hpp>

namespace kivext::mcp {

// The error codes JSON-RPC and MCP define.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// MCP's own: resources/read of a URI no resource has.
inline constexpr int kResourceNotFound = -32002;

// One message read from the client.
struct Message {
  enum class Kind { kRequest, kNotification, kResponse };
  Kind kind = Kind::kRequest;
  // A request's or response's id, its bytes exactly as received (a string literal or an
  // integer); "null" for a notification.
  std::string id;
  // The id as a key that tells the string "1" from the number 1: "s:" or "n:", then its value.
  std::string idKey;
  std::string method;
  // The params' bytes as received, a view of the text the message was read from, which must
  // outlive it; empty when the message has none.
  std::string_view params;
  // When params is an object: its members, read with the message so that they are not read
  // again, in order, each key and value a view of the text (or of paramKeys, for a key with
  // an escape). Empty otherwise.
  bool paramsRead = false;
  std::vector<std::pair<std::string_view, std::string_view>> paramMembers;
  std::forward_list<std::string> paramKeys;  // a list: its strings stay where they are
};

// A line that is no message: the error response it gets, unless it named no id and was a
// notification in shape (then none is due).
struct ReadFailure {
  int code = kInvalidRequest;
  std::string message;
  std::string id = "null";  // the id's bytes when one could be read, else "null"
};

// Reads one message from text (one JSON value). Text that is no JSON at all is a parse error;
// JSON that is not a JSON-RPC 2.0 message is an invalid request.
std::variant<Message, ReadFailure> ReadMessage(std::string_view text);

// Whether text is a batch: its first byte that is not whitespace is '['.
bool IsBatch(std::string_view text);

// Returns the elements of a batch (an array of messages), each its bytes as received; a
// ReadFailure when text is no JSON array (a parse error) or an empty one (invalid request).
std::variant<std::vector<std::string_view>, ReadFailure> SplitBatch(std::string_view text);

// Whether text holds nothing but whitespace.
bool IsBlank(std::string_view text);

// The key of the id value r is at (see Message::idKey), r moved past it; nothing when it is
// neither a string nor a whole number.
std::optional<std::string> IdKeyOf(kivext::json::Reader& r);

// What a request comes to: its result (a JSON value) or an error, as a value that is turned
// into the response in one place.
struct RpcResult {
  std::string json;
};
struct RpcError {
  RpcError() = default;
  RpcError(int c, std::string m, std::string d = {})
      : code(c), message(std::move(m)), data(std::move(d)) {}

  int code = kInternalError;
  std::string message;
  std::string data;  // a JSON value sent as the error's "data"; empty: none
};
using Answer = std::variant<RpcResult, RpcError>;

// The response to request id: ResultResponse or ErrorResponse, as answer is.
std::string Response(std::string_view id, const Answer& answer);

// {"jsonrpc":"2.0","id":ID,"result":RESULT}; result is a JSON value.
std::string ResultResponse(std::string_view id, std::string_view result);
// Appends what comes before RESULT in that response; '}' ends it after the result.
void AppendResultHead(std::string& out, std::string_view id);
// {"jsonrpc":"2.0","id":ID,"error":{"code":CODE,"message":MESSAGE}}, with "data":DATA after
// the message when data (a JSON value) is not empty.
std::string ErrorResponse(std::string_view id, int code, std::string_view message,
                          std::string_view data = {});
// {"jsonrpc":"2.0","method":METHOD,"params":PARAMS}; params is a JSON object.
std::string Notification(std::string_view method, std::string_view params);

}  // namespace kivext::mcp
