// The requests in flight that a handler's RequestContext is bound to, in MCP mode: whether
// each is cancelled, and the questions it has asked the client, waiting for their answers.
// Private to the runtime. Under the host there is no such registry and every context is
// bound to no request.
//
// Locks: the registry's, then a request's (never the other way round); both are leaves,
// taken with no other runtime lock held, except that answers the mapping makes by itself
// arrive under the write lock (a question refused at once), which comes before both.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <kivext/request_context.hpp>

#include "extproto/mcp_request_frames.hpp"

namespace kivext::detail {

struct RequestState {
  explicit RequestState(std::string id) : frameId(std::move(id)) {}

  const std::string frameId;
  std::mutex mu;  // guards everything below
  std::condition_variable changed;
  bool cancelled = false;
  bool done = false;     // the handler has returned
  std::string endedWhy;  // why the client can no longer answer; empty while it can
  std::uint64_t lastQuestion = 0;
  // The questions asked and not yet taken by their askers: the answer once it came.
  std::unordered_map<std::uint64_t, std::optional<extproto::McpClientResponse>> answers;
};

class RequestStates {
 public:
  // The state of request frameId, whose handler is about to run; made in frame order on the
  // reading thread, so that a cancellation read after the request always finds it.
  std::shared_ptr<RequestState> Open(const std::string& frameId);
  // The handler has returned: the request is no longer in flight, and no question of it
  // waits any more.
  void Close(const std::shared_ptr<RequestState>& state);
  // The client cancelled request frameId; nothing when it is not open.
  void Cancel(std::string_view frameId);
  // The answer to a question ("<frame id>#<n>"); dropped when nobody waits for it.
  void Answer(extproto::McpClientResponse response);
  // The client has gone: every request is cancelled and nothing waits for it any more,
  // also the requests opened later.
  void EndAll(std::string why);

  std::size_t open() const;

 private:
  std::shared_ptr<RequestState> find(std::string_view frameId) const;

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<RequestState>> open_;
  std::string endedWhy_;
};

// While one lives, the handler running on its thread has ctx as its request context.
class ContextScope {
 public:
  explicit ContextScope(const RequestContext& ctx) noexcept;
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  const RequestContext* previous_;
};

}  // namespace kivext::detail
