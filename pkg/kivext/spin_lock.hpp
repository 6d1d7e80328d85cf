// Taking a std::mutex that is held only briefly, without going to sleep at once. Private to
// the runtime.
#pragma once

#include <chrono>
#include <mutex>

namespace kivext::detail {

// Tells the core that this is a spin-wait loop (saves power, yields to a sibling thread).
inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Locks lock's mutex, retrying try_lock for up to `patience` before blocking in lock().
// A contended std::mutex sleeps on a futex at once, and the unlock that wakes it costs the
// holder a system call; for a critical section of a few microseconds or less, a waiter
// that stays awake gets in sooner and spares the holder. Spinning is bounded, so a holder
// that is descheduled costs the waiter no more than `patience` before it sleeps as usual.
inline void lockSpinning(std::unique_lock<std::mutex>& lock,
                         std::chrono::nanoseconds patience = std::chrono::microseconds(5)) {
  if (lock.try_lock()) return;
  const auto until = std::chrono::steady_clock::now() + patience;
  for (unsigned i = 1;; ++i) {
    cpuRelax();
    if (lock.try_lock()) return;
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
}

}  // namespace kivext::detail
