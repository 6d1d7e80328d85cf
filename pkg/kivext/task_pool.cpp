// The cached thread pool behind handler tasks: its state, the worker loop, Submit and WaitIdle.
// How a task reaches an idle thread without a system call is in idle_slot.hpp; tasks queue
// only while no thread is idle.
//
// New threads are started one at a time: Submit starts one for a queued task only when no
// other is being started and no busy thread is about to be free (inside a TaskPoolShortWait,
// i.e. writing its reply). Each new thread that finds more tasks waiting starts the next one
// before it runs its own, so N tasks blocked at once get N threads after N thread starts in
// a row (tens of microseconds each), and never wait for a handler to finish. Under a flood of
// short requests the threads that are writing take the queue in turn, instead of one new
// thread per queued request all lining up for the same write lock.
#include "task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "idle_slot.hpp"
#include "spin_lock.hpp"
#include "task_pool_state.hpp"

namespace kivext::detail {
namespace {

void startDetached(std::function<void()> body) {
  std::thread(std::move(body)).detach();
}

// How often WaitIdle tries again to start a thread for a task that none could be made for.
constexpr std::chrono::milliseconds kRetryPause{10};

// How long a thread that has just gone idle watches its slot before it sleeps, while
// requests come in a run (less than kRunGap apart). A thread still awake takes the next one
// without the wake-up of a sleeping thread (a futex round trip and a reschedule, several
// microseconds, tens on a virtual machine whose idle CPUs halt), and without Submit starting
// yet another thread. Short enough to cost nothing worth counting when the extension idles.
constexpr std::chrono::microseconds kSpinInRun{50};

// How long it watches otherwise. Requests far apart are mostly one at a time: the caller
// waits for this task's answer before it sends the next. The answer's write wakes the
// caller, and the scheduler best runs it on the CPU this thread is about to leave; a thread
// that kept spinning there would push the caller onto an idle CPU, whose wake-up is slow.
constexpr std::chrono::microseconds kSpinAlone{1};

// Submissions closer together than this count as a run.
constexpr std::chrono::microseconds kRunGap{3};

}  // namespace

std::atomic<ThreadStarter>& taskPoolThreadStarter() noexcept {
  static std::atomic<ThreadStarter> starter{&startDetached};
  return starter;
}

namespace {

void startThread(const std::shared_ptr<TaskPoolState>& s);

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

// The pool of the task this thread is running, for TaskPoolShortWait.
thread_local const std::shared_ptr<TaskPoolState>* tRunningPool = nullptr;

void runWorker(const std::shared_ptr<TaskPoolState>& s) {
  tRunningPool = &s;
  Worker w;
  std::unique_lock<std::mutex> lock(s->mu, std::defer_lock);
  lockSpinning(lock);
  --s->starting;
  std::chrono::microseconds spin = kSpinAlone;
  for (;;) {
    std::function<void()> task;
    if (!s->queue.empty()) {
      task = std::move(s->queue.front());
      s->queue.pop_front();
      s->queued.store(s->queue.size());
      ++s->running;
      // Tasks left waiting by a failed thread start get a thread of their own as soon as
      // any thread is free to try again, rather than all queueing behind this one.
      const bool topUp = s->needsThread();
      if (topUp) {
        ++s->starting;
        ++s->threads;
      }
      lock.unlock();
      if (topUp) startThread(s);
    } else {
      if (s->closed) break;
      w.state.store(Slot::kSpinning, std::memory_order_relaxed);
      s->idle.push_back(&w);
      if (s->isIdle()) s->settled.notify_all();
      lock.unlock();
      if (!awaitTask(*s, w, spin)) {
        lockSpinning(lock);
        break;
      }
      task = std::move(w.task);
    }
    runGuarded(task);
    lockSpinning(lock);
    --s->running;
    spin = s->lastGap < kRunGap ? kSpinInRun : kSpinAlone;
  }
  --s->threads;
  if (s->isIdle()) s->settled.notify_all();
}

// Starts one worker; the caller has already counted it in `starting` and `threads`. When no
// thread can be made the counts are taken back and the task stays queued.
void startThread(const std::shared_ptr<TaskPoolState>& s) {
  try {
    taskPoolThreadStarter().load()([s] { runWorker(s); });
    return;
  } catch (...) {
  }
  std::unique_lock<std::mutex> lock(s->mu, std::defer_lock);
  lockSpinning(lock);
  --s->starting;
  --s->threads;
}

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds idleRetire)
    : state_(std::make_shared<TaskPoolState>(idleRetire)) {}

TaskPool::~TaskPool() {
  std::vector<Worker*> idle;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    idle.swap(state_->idle);
  }
  // Off the stack, so no submitter can reach them; each one ends once it sees kClosed.
  for (Worker* w : idle) releaseSlot(*w, Slot::kClosed);
}

// A task for which no thread could be started stays queued. It is picked up by the next
// thread that becomes free, and a new start is tried on the next Submit, whenever a worker
// takes a task, and every kRetryPause inside WaitIdle; so even with no thread alive at all
// it runs no later than the next Submit or the final WaitIdle.
void TaskPool::Submit(std::function<void()> task) {
  TaskPoolState& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu, std::defer_lock);
  lockSpinning(lock);
  const auto now = std::chrono::steady_clock::now();
  s.lastGap = now - s.lastSubmit;
  s.lastSubmit = now;
  if (s.queue.empty() && !s.idle.empty()) {
    Worker* w = popIdle(s);
    ++s.running;
    lock.unlock();
    w->task = std::move(task);
    releaseSlot(*w, Slot::kHanded);
    return;
  }
  // Every thread is busy: the task waits for the first to be free, or for a new one.
  s.queue.push_back(std::move(task));
  s.queued.store(s.queue.size());
  if (!s.needsThread()) return;
  ++s.starting;
  ++s.threads;
  lock.unlock();
  startThread(state_);
}

bool TaskPool::TrySubmitToIdle(std::function<void()>& task) {
  TaskPoolState& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu, std::defer_lock);
  lockSpinning(lock);
  if (!s.queue.empty() || s.idle.empty()) return false;
  Worker* w = popIdle(s);
  ++s.running;
  lock.unlock();
  w->task = std::move(task);
  releaseSlot(*w, Slot::kHanded);
  return true;
}

void TaskPool::RetryStart() {
  std::unique_lock lock(state_->mu);
  if (!state_->needsThread()) return;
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

TaskPoolShortWait::TaskPoolShortWait() noexcept
    : state_(tRunningPool != nullptr ? tRunningPool->get() : nullptr) {
  if (state_ != nullptr) state_->shortWaits.fetch_add(1);
}

TaskPoolShortWait::~TaskPoolShortWait() {
  if (state_ == nullptr) return;
  TaskPoolState& s = *state_;
  // The last thread to leave a short wait may go on with a long handler instead of coming
  // back for the queue; tasks that waited for it get their threads now.
  if (s.shortWaits.fetch_sub(1) != 1) return;
  if (s.queued.load() == 0) return;
  std::unique_lock<std::mutex> lock(s.mu, std::defer_lock);
  lockSpinning(lock);
  if (!s.needsThread()) return;
  ++s.starting;
  ++s.threads;
  lock.unlock();
  startThread(*tRunningPool);
}

TaskPoolNotPending::TaskPoolNotPending() noexcept
    : state_(tRunningPool != nullptr ? tRunningPool->get() : nullptr) {
  if (state_ == nullptr) return;
  std::unique_lock<std::mutex> lock(state_->mu, std::defer_lock);
  lockSpinning(lock);
  --state_->running;
  if (state_->isIdle()) state_->settled.notify_all();
}

TaskPoolNotPending::~TaskPoolNotPending() {
  if (state_ == nullptr) return;
  std::unique_lock<std::mutex> lock(state_->mu, std::defer_lock);
  lockSpinning(lock);
  ++state_->running;
}

std::size_t TaskPool::ThreadCount() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace kivext::detail
