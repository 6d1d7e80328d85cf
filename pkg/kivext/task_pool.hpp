// A cached pool of threads for handler tasks. Private to the runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kivext::detail {

struct TaskPoolState;

// Runs each submitted task on a thread: an idle thread is reused, a new one is started when
// none is idle (unless a busy one is inside a TaskPoolShortWait, about to be free; new threads
// start one after another), and idle threads retire after a while. Never a fixed-size pool,
// since a blocked handler must hold up only itself. When no new thread can be made, the task waits
// in the queue for the next free thread; Submit never fails and never ends the process.
// A task that throws is caught and dropped; the thread goes on with the next one.
// Thread-safe. Destroying the pool waits for nothing: running threads keep the shared state
// alive, finish what is queued and then end on their own.
class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idleRetire = std::chrono::seconds(10));
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Submit(std::function<void()> task);

  // Hands task to a thread that is idle right now and returns true. Returns false, with task
  // left as it was, when no thread is idle (nothing is queued or started then).
  bool TrySubmitToIdle(std::function<void()>& task);

  // Tries again to start a thread for tasks that wait because none could be made.
  void RetryStart();

  // Waits until every task submitted so far (and every task those submitted before finishing)
  // has finished, or until timeout passes. Returns true when none is pending or running.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // Returns the number of pool threads alive right now (idle ones included); for tests.
  std::size_t ThreadCount() const;

 private:
  std::shared_ptr<TaskPoolState> state_;
};

// Marks the calling thread, for its lifetime, as a pool thread waiting for a short lock (the
// write of a frame) rather than running a handler that may block: such a thread is about to
// be free, so the pool does not start another thread for a task queued meanwhile. Under a
// flood of requests every thread sits here in turn, and a new thread per queued request
// would only lengthen the line. Does nothing on a thread that is not running a pool task.
class TaskPoolShortWait {
 public:
  TaskPoolShortWait() noexcept;
  ~TaskPoolShortWait();
  TaskPoolShortWait(const TaskPoolShortWait&) = delete;
  TaskPoolShortWait& operator=(const TaskPoolShortWait&) = delete;

 private:
  TaskPoolState* state_;
};

// Marks the pool task running on the calling thread, for this object's lifetime, as not
// pending for WaitIdle: the task is waiting for work of its own (the reader loop waiting for
// host input) rather than doing any. Does nothing on a thread that is not running a pool task.
class TaskPoolNotPending {
 public:
  TaskPoolNotPending() noexcept;
  ~TaskPoolNotPending();
  TaskPoolNotPending(const TaskPoolNotPending&) = delete;
  TaskPoolNotPending& operator=(const TaskPoolNotPending&) = delete;

 private:
  TaskPoolState* state_;
};

// Starts a detached thread running body, or throws std::system_error when none can be made.
// The pool starts all its threads through this one seam so tests can make creation fail.
using ThreadStarter = void (*)(std::function<void()> body);

// Returns the process-wide starter (initially a detached std::thread); tests swap it.
std::atomic<ThreadStarter>& taskPoolThreadStarter() noexcept;

}  // namespace kivext::detail
