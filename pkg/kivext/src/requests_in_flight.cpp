// Requests read but not finished: counted, bounded, and waited for.
#include "requests_in_flight.hpp"

namespace kivext::detail {

void RequestsInFlight::Add(std::size_t bytes) {
  bytes_.fetch_add(bytes);
  count_.fetch_add(1);
}

void RequestsInFlight::Done(std::size_t bytes) {
  bytes_.fetch_sub(bytes);
  count_.fetch_sub(1);
  finished_.fetch_add(1);  // last, so that a waiter that sees it sees the lower count
  wakeWaiters();
}

// Sequentially consistent with waitFor: a waiter counts itself before it looks at the counts,
// and Done changes the counts before it looks at the waiters, so either the waiter sees the
// change or Done sees the waiter. Taking the lock before notifying means the waiter is then
// either inside its wait or has not yet looked at the counts.
void RequestsInFlight::wakeWaiters() {
  if (waiters_.load() == 0) return;
  std::lock_guard lock(mu_);
  changed_.notify_all();
}

template <class Pred>
bool RequestsInFlight::waitFor(std::unique_lock<std::mutex>& lock,
                               std::chrono::milliseconds timeout, Pred done) {
  waiters_.fetch_add(1);
  const bool met = changed_.wait_for(lock, timeout, done);
  waiters_.fetch_sub(1);
  return met;
}

std::size_t RequestsInFlight::Count() const {
  return count_.load();
}

bool RequestsInFlight::Full() const {
  return fullNow();
}

bool RequestsInFlight::WaitForRoom(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return waitFor(lock, timeout, [&] { return !fullNow(); });
}

std::size_t RequestsInFlight::WaitForProgress(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const std::size_t seen = finished_.load();
  waitFor(lock, timeout, [&] { return count_.load() == 0 || finished_.load() != seen; });
  return count_.load();
}

bool RequestsInFlight::WaitForNone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return waitFor(lock, timeout, [&] { return count_.load() == 0; });
}

}  // namespace kivext::detail
