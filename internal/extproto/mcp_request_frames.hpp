// The private frames between the runtime and its MCP mapping about a request in flight:
// progress, the client's cancellation, requests the runtime asks the client (elicitation,
// sampling) and the client's answers to them. They exist only in MCP mode: under the host
// none is written, and the dispatcher knows none of their types.
//
// Each carries the frame id of the request it belongs to as its "id" ("3.17"), or, for a
// question asked while that request runs and its answer, that id followed by '#' and the
// question's number ("3.17#1"), so that routing by the id's prefix finds the request either
// way. The encoder writes "type" then "id" first, as for every frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <kivext/json/reader.hpp>
#include <kivext/result.hpp>

namespace extproto {

// Reads the JSON object text member by member: each key goes to member, which reads its
// value (or skips it) and fails for a value of the wrong kind. For these frames and the
// client's answers they carry.
kivext::Status ReadObjectMembers(
    std::string_view text,
    const std::function<kivext::Status(const std::string& key, kivext::json::Reader& r)>& member);

inline constexpr std::string_view kMcpProgressType = "mcp_progress";
inline constexpr std::string_view kMcpCancelledType = "mcp_cancelled";
inline constexpr std::string_view kMcpClientRequestType = "mcp_client_request";
inline constexpr std::string_view kMcpClientResponseType = "mcp_client_response";

// The runtime's progress on request ID.
struct McpProgress {
  std::string ID;
  double Progress = 0;
  std::optional<double> Total;
  std::string Message;  // empty: none
};

// The client no longer wants the answer of request ID.
struct McpCancelled {
  std::string ID;
};

// A request for the client (Method, with Params a JSON object), asked while request ID runs.
struct McpClientRequest {
  std::string ID;  // the request's frame id, '#', the question's number
  std::string Method;
  std::string Params;
};

// The client's answer to McpClientRequest ID, or why there is none: Result (a JSON value)
// when it answered with one, else an error with Code and Message (the client's, or the
// mapping's own when the question could not be asked or answered).
struct McpClientResponse {
  std::string ID;
  std::string Result;  // empty when the answer is an error
  std::int64_t Code = 0;
  std::string Message;
};

// Each returns the compact line without its line feed; raw JSON members (Params, Result) are
// written as they are, so they must be one JSON value each (Params an object).
std::string EncodeMcpProgress(const McpProgress& v);
std::string EncodeMcpCancelled(const McpCancelled& v);
std::string EncodeMcpClientRequest(const McpClientRequest& v);
std::string EncodeMcpClientResponse(const McpClientResponse& v);

// Each reads one line of its type; unknown keys are skipped. Fails on anything that is not
// one object with the members of the right kinds.
kivext::Result<McpProgress> DecodeMcpProgress(std::string_view line);
kivext::Result<McpCancelled> DecodeMcpCancelled(std::string_view line);
kivext::Result<McpClientRequest> DecodeMcpClientRequest(std::string_view line);
kivext::Result<McpClientResponse> DecodeMcpClientResponse(std::string_view line);

}  // namespace extproto
