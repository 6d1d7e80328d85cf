// The cached thread pool behind handler tasks.
//
// The hand-off is built to cost no system call while requests keep coming. An idle thread
// waits in a slot of its own on the idle stack; Submit pops a thread, puts the task in its
// slot and flips the slot's state. A thread that has just finished a task in a run of
// requests watches its slot for a while before it sleeps, so the next one is taken without
// any futex; only a thread that really sleeps is woken through its condition variable.
// Tasks queue only while no thread is idle.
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

#include "spin_lock.hpp"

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

// Where an idle thread's slot stands. Only the owning thread moves it from kSpinning to
// kSleeping; only a submitter (or the closing pool) moves it on to kHanded (or kClosed).
enum class Slot { kSpinning, kSleeping, kHanded, kClosed };

// One idle thread's place on the idle stack. Lives on that thread's stack: the thread never
// ends while it is on the stack, and a submitter or the closing pool that found it sleeping
// is done with it once `woken` is set, which the thread waits for.
struct Worker {
  std::atomic<Slot> state{Slot::kSpinning};
  std::function<void()> task;  // written by the submitter before state becomes kHanded
  std::mutex sleepMu;          // guards woken; with `wake`, only for a thread that sleeps
  std::condition_variable wake;
  bool woken = false;
};

}  // namespace

std::atomic<ThreadStarter>& taskPoolThreadStarter() noexcept {
  static std::atomic<ThreadStarter> starter{&startDetached};
  return starter;
}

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

namespace {

void startThread(const std::shared_ptr<TaskPoolState>& s);

// Moves w from kSpinning or kSleeping to next (kHanded or kClosed); the caller has already
// taken w off the idle stack. A sleeping thread is woken under sleepMu, and `woken` tells
// it that nobody touches its slot any more.
void releaseSlot(Worker& w, Slot next) {
  if (w.state.exchange(next, std::memory_order_acq_rel) != Slot::kSleeping) return;
  std::lock_guard lock(w.sleepMu);
  w.woken = true;
  w.wake.notify_one();
}

// Waits for whoever found w sleeping to finish with it; returns whether a task came.
bool awaitRelease(Worker& w, std::unique_lock<std::mutex>& sleepLock) {
  w.wake.wait(sleepLock, [&] { return w.woken; });
  w.woken = false;
  return w.state.load(std::memory_order_acquire) == Slot::kHanded;
}

// Waits in w's slot as an idle thread; s.mu is not held. Returns true when a task was
// handed over, false when the thread should end (it retired or the pool closed); either
// way the thread is off the idle stack and nobody touches w any more.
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

// Takes an idle thread off the stack, preferring one that is still awake among the last few
// to go idle (a wake-up costs the submitter a system call). s.mu is held.
Worker* popIdle(TaskPoolState& s) {
  constexpr std::size_t kLookDown = 4;
  auto pick = s.idle.end() - 1;
  for (auto it = pick, stop = s.idle.end() - std::min(kLookDown, s.idle.size());; --it) {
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

std::size_t TaskPool::ThreadCount() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace kivext::detail
