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
  // Counts one request whose line held `bytes` bytes; called by the reader before it reads on.
  void Add(std::size_t bytes);
  // Takes back what Add counted, once the request's handler has finished and its captures
  // are gone.
  void Done(std::size_t bytes);

  // Returns the number of requests in flight right now.
  std::size_t Count() const;

  // Waits until a request finishes or `timeout` passes, and returns the number in flight
  // then; returns at once when none is. Built for an end that waits while requests make
  // progress: call it in a loop while it returns non-zero, and give up after a call that
  // saw no request finish within `timeout` (it returns a number no smaller than before).
  std::size_t WaitForProgress(std::chrono::milliseconds timeout);

  // Waits until none is in flight or `timeout` passes; true when none is.
  bool WaitForNone(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::size_t changes_ = 0;  // how often count_ went down; a waiter compares it
};

}  // namespace kivext::detail
