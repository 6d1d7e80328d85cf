// The count of host requests read but not yet finished. Private to the runtime.
#pragma once

#include <atomic>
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
  // Takes the lock and wakes the waiters, if any wait; called after a change of the counts.
  void wakeWaiters();
  // Waits on `changed_` until done() holds or `timeout` passes, counted among the waiters
  // meanwhile; lock holds mu_.
  template <class Pred>
  bool waitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Pred done);

  bool fullNow() const {
    const std::size_t n = count_.load();
    return n > 0 && (n >= maxRequests_ || bytes_.load() >= maxBytes_);
  }

  const std::size_t maxRequests_;
  const std::size_t maxBytes_;
  // The counts are atomics, so that the reader's Add and Full and a handler's Done take no
  // lock: they come once per request. The lock and condition variable serve only the waiters,
  // and Done takes the lock and notifies only while one waits.
  std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::size_t> finished_{0};  // how many requests have finished so far
  std::atomic<std::size_t> waiters_{0};   // threads in waitFor, counted under mu_
  std::mutex mu_;
  std::condition_variable changed_;  // a request finished
};

}  // namespace kivext::detail
