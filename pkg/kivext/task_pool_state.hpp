// What a task pool shares with its threads. Private to the task pool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "idle_slot.hpp"

namespace kivext::detail {

struct TaskPoolState {
  explicit TaskPoolState(std::chrono::milliseconds retire) : idleRetire(retire) {}

  // True when a thread should be started for the queue: tasks wait, none is being started,
  // and no busy thread is about to be free for them. The load pairs with the store of
  // `queued` in ~TaskPoolShortWait (both sequentially consistent), so that either this sees
  // the short wait or that sees the queued task.
  bool needsThread() const { return !queue.empty() && starting == 0 && shortWaits.load() == 0; }
  bool isIdle() const { return queue.empty() && running == 0; }

  const std::chrono::milliseconds idleRetire;
  std::mutex mu;                            // held for a few instructions at a time, taken spinning
  std::condition_variable settled;          // nothing is queued or running any more
  std::deque<std::function<void()>> queue;  // only while idle is empty
  std::vector<Worker*> idle;                // idle threads, the most recently idled last
  std::size_t threads = 0;                  // alive: starting, idle or running
  std::size_t starting = 0;                 // counted by the starter, not yet in the worker loop
  std::size_t running = 0;                  // tasks taken (handed or dequeued) and not yet finished
  std::atomic<std::size_t> queued{0};       // queue.size(), for a look without the lock
  std::atomic<std::size_t> shortWaits{0};   // running threads inside a TaskPoolShortWait
  std::chrono::steady_clock::time_point lastSubmit;                     // of the latest Submit
  std::chrono::steady_clock::duration lastGap = std::chrono::hours(1);  // between the last two
  bool closed = false;  // the pool object is gone: idle threads end at once
};

}  // namespace kivext::detail
