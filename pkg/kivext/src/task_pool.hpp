// A pool of threads for handler tasks, with a ceiling. Private to the runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kivext::detail {

struct TaskPoolState;

inline constexpr std::size_t kDefaultMaxThreads = 256;

// How often a waiter for tasks (WaitIdle, the reader held back by backpressure, the end of a
// run) calls RetryStart, so that a task for which no thread could be made still runs when no
// other request comes to start one.
inline constexpr std::chrono::milliseconds kRetryStartPause{10};

// Runs each submitted task on a thread: an idle thread is reused; a new one is started when
// none is idle and fewer than `maxThreads` are alive; otherwise the task waits, in FIFO
// order, for the next thread to be free. Idle threads retire after `idleRetire`. A blocked
// task thus holds up only itself while fewer than the ceiling are blocked; an unbounded
// count of threads would exhaust the machine. When no new thread can be made, the task waits
// in the queue like one beyond the ceiling: Submit never fails and never ends the process.
// A task that throws is caught and dropped; the thread goes on with the next one.
// Thread-safe. Destroying the pool waits for nothing: running threads keep the shared state
// alive, finish what is queued and then end on their own.
class TaskPool {
 public:
  explicit TaskPool(std::size_t maxThreads = kDefaultMaxThreads,
                    std::chrono::milliseconds idleRetire = std::chrono::seconds(10));
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Submit(std::function<void()> task);

  // Hands task to a thread that is idle right now and returns true. Returns false, with task
  // left as it was, when no thread is idle (nothing is queued or started then).
  bool TrySubmitToIdle(std::function<void()>& task);

  // Tries again to start a thread for tasks that wait because none could be made.
  void RetryStart();

  // Waits until nothing is queued or running, or until timeout passes; true when nothing is.
  // Meanwhile it keeps trying to start a thread for tasks that wait because none could be made.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // Returns the number of pool threads alive right now (idle ones included); for tests.
  std::size_t ThreadCount() const;

 private:
  std::shared_ptr<TaskPoolState> state_;
};

// Starts a detached thread running body, or throws std::system_error when none can be made.
// The pool starts all its threads through this one seam so tests can make creation fail.
using ThreadStarter = void (*)(std::function<void()> body);

// Returns the process-wide starter (initially a detached std::thread); tests swap it.
std::atomic<ThreadStarter>& taskPoolThreadStarter() noexcept;

}  // namespace kivext::detail
