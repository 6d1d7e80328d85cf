// Requests read but not finished: counted, bounded, and waited for, under one lock.
#include "requests_in_flight.hpp"

namespace kivext::detail {

// Keeps the request count, their bytes and a tally of finishes under one mutex. The reader's Add
// raises the first two; Done lowers them, raises the tally and wakes the waiters. Done needs the
// same byte count as its Add, or the unsigned total goes wrong.
void RequestsInFlight::Add(std::size_t bytes) {
  std::lock_guard lock(mu_);
  bytes_ += bytes;
  ++count_;
}

void RequestsInFlight::Done(std::size_t bytes) {
  {
    std::lock_guard lock(mu_);
    bytes_ -= bytes;
    --count_;
    ++finished_;
  }
  // Wakes all, since waiters may wait for different conditions.
  changed_.notify_all();
}

std::size_t RequestsInFlight::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool RequestsInFlight::Full() const {
  std::lock_guard lock(mu_);
  return fullLocked();
}

bool RequestsInFlight::WaitForRoom(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return !fullLocked(); });
}

std::size_t RequestsInFlight::WaitForProgress(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The count alone could hide progress: at 3, one Done and one Add leave 3.
  const std::size_t seen = finished_;
  changed_.wait_for(lock, timeout, [&] { return count_ == 0 || finished_ != seen; });
  return count_;
}

bool RequestsInFlight::WaitForNone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return count_ == 0; });
}

}  // namespace kivext::detail
