// The count of host requests read but not yet finished. Private to the runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kivext::detail {

// Counts the requests (commands, tools, intercepts, panel keys and closes) that the reader
// has read and whose handler has not yet finished, queued ones included, together with the
// bytes of their lines. Thread-safe.
class RequestsInFlight {
 public:
  RequestsInFlight(std::size_t maxRequests, std::size_t maxBytes)
      : maxRequests_(maxRequests), maxBytes_(maxBytes) {}

  // Counts one request whose line held `bytes` bytes; called by the reader before it reads on.
  void Add(std::size_t bytes);
  // Takes back what Add counted, once the request's handler has finished and its captures
  // are gone.
  void Done(std::size_t bytes);

  // Returns the number of requests in flight right now.
  std::size_t Count() const;

  // True while the requests in flight hold as many requests or line bytes as the bounds
  // allow (at least one request always fits, however long its line).
  bool Full() const;
  // Waits until Full is false or `timeout` passes; true when it is false.
  bool WaitForRoom(std::chrono::milliseconds timeout);

  // Waits until a request finishes or `timeout` passes, and returns the number in flight
  // then; returns at once when none is. Built for an end that waits while requests make
  // progress: call it in a loop while it returns non-zero, and give up after a call that
  // saw no request finish within `timeout` (it returns a number no smaller than before).
  std::size_t WaitForProgress(std::chrono::milliseconds timeout);

  // Waits until none is in flight or `timeout` passes; true when none is.
  bool WaitForNone(std::chrono::milliseconds timeout);

 private:
  bool fullLocked() const { return count_ > 0 && (count_ >= maxRequests_ || bytes_ >= maxBytes_); }

  const std::size_t maxRequests_;
  const std::size_t maxBytes_;
  mutable std::mutex mu_;
  std::condition_variable changed_;  // a request finished
  std::size_t count_ = 0;            // all three under mu_
  std::size_t bytes_ = 0;
  std::size_t finished_ = 0;  // how many requests have finished so far
};

}  // namespace kivext::detail
