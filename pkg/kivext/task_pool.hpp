// A cached pool of threads for handler tasks. Private to the runtime.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kivext::detail {

// Runs each submitted task on a thread: an idle thread is reused, a new one is started when
// none is idle, and idle threads retire after a while. Never a fixed-size pool, since a
// blocked handler must hold up only itself. When no new thread can be made, the task waits
// in the queue for the next free thread; Submit never fails and never ends the process.
// Thread-safe. Destroying the pool waits for nothing: running threads keep the shared state
// alive and finish on their own.
class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idleRetire = std::chrono::seconds(10));
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Submit(std::function<void()> task);

  // Waits until every task submitted so far (and every task those submitted before finishing)
  // has finished, or until timeout passes. Returns true when none is pending or running.
  bool WaitIdle(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kivext::detail
