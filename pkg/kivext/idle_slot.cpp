// Idle pool threads waiting in their slots, and submitters handing them tasks.
#include "idle_slot.hpp"

#include <algorithm>
#include <cstddef>

#include "spin_lock.hpp"
#include "task_pool_state.hpp"

namespace kivext::detail {
namespace {

// Waits for whoever found w sleeping to finish with it; returns whether a task came.
bool awaitRelease(Worker& w, std::unique_lock<std::mutex>& sleepLock) {
  w.wake.wait(sleepLock, [&] { return w.woken; });
  w.woken = false;
  return w.state.load(std::memory_order_acquire) == Slot::kHanded;
}

}  // namespace

void releaseSlot(Worker& w, Slot next) {
  if (w.state.exchange(next, std::memory_order_acq_rel) != Slot::kSleeping) return;
  std::lock_guard lock(w.sleepMu);
  w.woken = true;
  w.wake.notify_one();
}

bool awaitTask(TaskPoolState& s, Worker& w, std::chrono::microseconds spin) {
  const auto spinUntil = std::chrono::steady_clock::now() + spin;
  for (unsigned i = 1;; ++i) {
    const Slot st = w.state.load(std::memory_order_acquire);
    // Handed over or closed while still spinning: the other side does not look at w again.
    if (st != Slot::kSpinning) return st == Slot::kHanded;
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= spinUntil) {
      Slot seen = Slot::kSpinning;
      if (w.state.compare_exchange_strong(seen, Slot::kSleeping, std::memory_order_acq_rel)) {
        break;
      }
    }
    cpuRelax();
  }
  // From here on whoever moves the slot on saw kSleeping, and sets `woken` when done.
  std::unique_lock sleepLock(w.sleepMu);
  if (w.wake.wait_for(sleepLock, s.idleRetire, [&] { return w.woken; })) {
    return awaitRelease(w, sleepLock);
  }
  sleepLock.unlock();
  // Nothing came within idleRetire. Leave the stack, unless a submitter has popped this
  // thread in the meantime: its task is then on the way and must be run.
  {
    std::unique_lock<std::mutex> lock(s.mu, std::defer_lock);
    lockSpinning(lock);
    auto it = std::find(s.idle.begin(), s.idle.end(), &w);
    if (it != s.idle.end()) {
      s.idle.erase(it);
      return false;
    }
  }
  sleepLock.lock();
  return awaitRelease(w, sleepLock);
}

Worker* popIdle(TaskPoolState& s) {
  constexpr std::size_t kLookDown = 4;
  auto pick = s.idle.end() - 1;
  for (auto it = pick,
            stop = s.idle.end() - static_cast<std::ptrdiff_t>(std::min(kLookDown, s.idle.size()));
       ; --it) {
    if ((*it)->state.load(std::memory_order_relaxed) == Slot::kSpinning) {
      pick = it;
      break;
    }
    if (it == stop) break;
  }
  Worker* w = *pick;
  s.idle.erase(pick);
  return w;
}

}  // namespace kivext::detail
