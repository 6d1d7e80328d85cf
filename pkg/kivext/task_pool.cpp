// The cached thread pool behind handler tasks.
#include "task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace kivext::detail {
namespace {

void startDetached(std::function<void()> body) {
  std::thread(std::move(body)).detach();
}

// How often WaitIdle tries again to start a thread for a task that none could be made for.
constexpr std::chrono::milliseconds kRetryPause{10};

}  // namespace

std::atomic<ThreadStarter>& taskPoolThreadStarter() noexcept {
  static std::atomic<ThreadStarter> starter{&startDetached};
  return starter;
}

struct TaskPoolState {
  explicit TaskPoolState(std::chrono::milliseconds retire) : idleRetire(retire) {}

  // True when a queued task has no thread on its way to it: every queued task is meant to be
  // matched by a waiting thread (woken for it) or by a thread being started for it.
  bool needsThread() const { return queue.size() > waiting + starting + spinning; }
  bool isIdle() const { return queue.empty() && running == 0; }

  const std::chrono::milliseconds idleRetire;
  std::mutex mu;
  std::condition_variable work;     // a task was queued, or the pool was closed
  std::condition_variable settled;  // nothing is queued or running any more
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;   // alive: starting, waiting or running
  std::size_t starting = 0;  // counted by the starter, not yet in the worker loop
  std::size_t waiting = 0;   // idle, blocked on `work`
  std::size_t spinning = 0;  // idle, just finished a task and watching `queued` for a while
  std::atomic<std::size_t> queued{0};  // queue.size(), for spinning threads to watch unlocked
  std::size_t running = 0;             // inside a task
  bool closed = false;                 // the pool object is gone: idle threads end at once
};

namespace {

void startThread(const std::shared_ptr<TaskPoolState>& s);

// How long a thread that has just finished a task watches for the next one before it blocks.
// Requests tend to come in runs; a thread that is still awake takes the next one without the
// wake-up of a sleeping thread (a futex round trip and a reschedule, several microseconds),
// and without Submit starting yet another thread. Short enough to cost nothing when idle.
constexpr std::chrono::microseconds kSpinBeforeSleep{50};

// Tells the core that this is a spin-wait loop (saves power, yields to a sibling thread).
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Watches for a queued task for up to kSpinBeforeSleep; the lock is released meanwhile.
// Counted as `spinning`, so Submit neither wakes nor starts a thread for a task it will take.
void spinForTask(TaskPoolState& s, std::unique_lock<std::mutex>& lock) {
  ++s.spinning;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (unsigned i = 1; s.queued.load(std::memory_order_relaxed) == 0; ++i) {
    cpuRelax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
  --s.spinning;
}

// Waits for a task as an idle thread. Returns false when the thread should retire: nothing
// came within idleRetire, or the pool was closed with nothing queued.
bool waitForTask(TaskPoolState& s, std::unique_lock<std::mutex>& lock) {
  const auto deadline = std::chrono::steady_clock::now() + s.idleRetire;
  ++s.waiting;
  while (s.queue.empty() && !s.closed) {
    if (s.work.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  --s.waiting;
  return !s.queue.empty();
}

// Runs one task. A task must not end the process: the runtime wraps handlers in its own
// catches, and this is the last line of defence behind them.
void runGuarded(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
  }
  // The task's captures go before it counts as finished, so WaitIdle covers them too.
  task = nullptr;
}

void runWorker(const std::shared_ptr<TaskPoolState>& s) {
  std::unique_lock lock(s->mu);
  --s->starting;
  bool fresh = true;  // a new thread has finished no task yet: it waits without spinning
  for (;;) {
    if (s->queue.empty() && !fresh) spinForTask(*s, lock);
    fresh = false;
    if (s->queue.empty() && !waitForTask(*s, lock)) break;
    std::function<void()> task = std::move(s->queue.front());
    s->queue.pop_front();
    s->queued.store(s->queue.size(), std::memory_order_relaxed);
    ++s->running;
    // Tasks left waiting by a failed thread start get a thread of their own as soon as any
    // thread is free to try again, rather than all queueing behind this one.
    const bool topUp = s->needsThread();
    if (topUp) {
      ++s->starting;
      ++s->threads;
    }
    lock.unlock();
    if (topUp) startThread(s);
    runGuarded(task);
    lock.lock();
    --s->running;
    if (s->isIdle()) s->settled.notify_all();
  }
  --s->threads;
}

// Starts one worker; the caller has already counted it in `starting` and `threads`. When no
// thread can be made the counts are taken back and the task stays queued.
void startThread(const std::shared_ptr<TaskPoolState>& s) {
  try {
    taskPoolThreadStarter().load()([s] { runWorker(s); });
    return;
  } catch (...) {
  }
  std::lock_guard lock(s->mu);
  --s->starting;
  --s->threads;
}

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds idleRetire)
    : state_(std::make_shared<TaskPoolState>(idleRetire)) {}

TaskPool::~TaskPool() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->work.notify_all();
}

// A task for which no thread could be started stays queued. It is picked up by the next
// thread that becomes free, and a new start is tried on the next Submit, whenever a worker
// takes a task, and every kRetryPause inside WaitIdle; so even with no thread alive at all
// it runs no later than the next Submit or the final WaitIdle.
void TaskPool::Submit(std::function<void()> task) {
  std::unique_lock lock(state_->mu);
  state_->queue.push_back(std::move(task));
  state_->queued.store(state_->queue.size(), std::memory_order_relaxed);
  if (!state_->needsThread()) {
    // A spinning thread finds the task itself; only one beyond them needs a sleeper woken.
    if (state_->queue.size() > state_->spinning) state_->work.notify_one();
    return;
  }
  ++state_->starting;
  ++state_->threads;
  lock.unlock();
  startThread(state_);
}

bool TaskPool::WaitIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(state_->mu);
  for (;;) {
    if (state_->isIdle()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto until = deadline;
    if (state_->needsThread()) {
      ++state_->starting;
      ++state_->threads;
      lock.unlock();
      startThread(state_);
      lock.lock();
      until = std::min(deadline, now + kRetryPause);
    }
    state_->settled.wait_until(lock, until);
  }
}

std::size_t TaskPool::ThreadCount() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace kivext::detail
