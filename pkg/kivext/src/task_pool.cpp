// The pool behind handler tasks: one lock, one condition variable for idle threads, a FIFO
// queue, and a ceiling on the threads alive.
#include "task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "abort_catch.hpp"

namespace kivext::detail {

struct TaskPoolState {
  TaskPoolState(std::size_t max, std::chrono::milliseconds retire)
      : maxThreads(max == 0 ? 1 : max), idleRetire(retire) {}

  // True when a thread should be started for the queue: a task waits that no idle thread
  // has been told to take and no thread being started will take, and the ceiling leaves room.
  bool needsThread() const { return queue.size() > wakeups + starting && threads < maxThreads; }
  bool isIdle() const { return queue.empty() && running == 0; }

  const std::size_t maxThreads;
  const std::chrono::milliseconds idleRetire;
  std::mutex mu;
  std::condition_variable work;             // idle threads wait here for a task
  std::condition_variable settled;          // nothing is queued or running any more
  std::deque<std::function<void()>> queue;  // tasks no thread has taken yet, oldest first
  std::size_t idle = 0;      // threads waiting on `work` that no wake-up is meant for yet
  std::size_t wakeups = 0;   // idle threads told to take a task that have not woken yet
  std::size_t threads = 0;   // alive: being started, idle or running
  std::size_t starting = 0;  // counted in threads, not yet in the worker loop
  std::size_t running = 0;   // tasks taken off the queue and not yet finished
  bool closed = false;       // the pool object is gone: idle threads end at once
};

namespace {

void startDetached(std::function<void()> body) {
  std::thread(std::move(body)).detach();
}

}  // namespace

std::atomic<ThreadStarter>& taskPoolThreadStarter() noexcept {
  static std::atomic<ThreadStarter> starter{&startDetached};
  return starter;
}

namespace {

void runWorker(const std::shared_ptr<TaskPoolState>& s);

// Starts one worker, already counted in `threads` and `starting` by the caller, who does not
// hold s->mu.
// When no thread can be made the count is taken back, and the task stays queued for the
// next thread to be free or the next start to succeed.
void startThread(const std::shared_ptr<TaskPoolState>& s) {
  try {
    taskPoolThreadStarter().load()([s] { runWorker(s); });
    return;
  } catch (...) {
  }
  std::lock_guard lock(s->mu);
  --s->threads;
  --s->starting;
}

// Tells one idle thread to take the task at the back of the queue, or counts a new thread
// for it when none is idle and the ceiling leaves room; s.mu is held. Returns true when the
// caller must start that thread, after releasing the lock.
bool placeTask(TaskPoolState& s) {
  if (s.idle > 0) {
    --s.idle;
    ++s.wakeups;
    s.work.notify_one();
    return false;
  }
  if (!s.needsThread()) return false;
  ++s.threads;
  ++s.starting;
  return true;
}

void runWorker(const std::shared_ptr<TaskPoolState>& s) {
  std::unique_lock lock(s->mu);
  --s->starting;
  for (;;) {
    if (!s->queue.empty()) {
      std::function<void()> task = std::move(s->queue.front());
      s->queue.pop_front();
      ++s->running;
      lock.unlock();
      runGuarded(task);
      lock.lock();
      --s->running;
      if (s->isIdle()) s->settled.notify_all();
      continue;
    }
    if (s->closed) break;
    ++s->idle;
    const bool woken =
        s->work.wait_for(lock, s->idleRetire, [&] { return s->wakeups > 0 || s->closed; });
    if (woken && s->wakeups > 0) {
      --s->wakeups;  // the waker took this thread off `idle`
      continue;
    }
    --s->idle;
    // Retired or closed, unless a task came in meanwhile that no thread was told about.
    if (s->queue.empty()) break;
  }
  --s->threads;
  if (s->isIdle()) s->settled.notify_all();
}

}  // namespace

TaskPool::TaskPool(std::size_t maxThreads, std::chrono::milliseconds idleRetire)
    : state_(std::make_shared<TaskPoolState>(maxThreads, idleRetire)) {}

TaskPool::~TaskPool() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->work.notify_all();
}

void TaskPool::Submit(std::function<void()> task) {
  std::unique_lock lock(state_->mu);
  state_->queue.push_back(std::move(task));
  const bool start = placeTask(*state_);
  lock.unlock();
  if (start) startThread(state_);
}

bool TaskPool::TrySubmitToIdle(std::function<void()>& task) {
  std::lock_guard lock(state_->mu);
  if (state_->idle == 0 || state_->queue.size() > state_->wakeups) return false;
  state_->queue.push_back(std::move(task));
  (void)placeTask(*state_);
  return true;
}

void TaskPool::RetryStart() {
  std::unique_lock lock(state_->mu);
  if (!state_->needsThread()) return;
  ++state_->threads;
  ++state_->starting;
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
    // Queued tasks without a thread, as none could be made: try again every pause.
    if (state_->needsThread()) {
      ++state_->threads;
      ++state_->starting;
      lock.unlock();
      startThread(state_);
      lock.lock();
      until = std::min(deadline, now + kRetryStartPause);
    }
    state_->settled.wait_until(lock, until);
  }
}

std::size_t TaskPool::ThreadCount() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace kivext::detail
