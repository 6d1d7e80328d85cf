// A gate for concurrency tests: tasks wait at it until the test opens it. Test-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kivext::detail {

// Generous bound for things that must happen; only a broken pool ever waits this long.
inline constexpr std::chrono::milliseconds kPatience{20000};

class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns false when the gate stayed shut for the whole timeout.
  bool Wait(std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace kivext::detail
