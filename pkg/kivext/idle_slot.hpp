// The hand-off of a task to an idle pool thread. Private to the task pool.
//
// The hand-off is built to cost no system call while requests keep coming. An idle thread
// waits in a slot of its own on the idle stack; Submit pops a thread, puts the task in its
// slot and flips the slot's state. A thread that has just finished a task in a run of
// requests watches its slot for a while before it sleeps, so the next one is taken without
// any futex; only a thread that really sleeps is woken through its condition variable.
// Tasks queue only while no thread is idle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kivext::detail {

struct TaskPoolState;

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

// Moves w from kSpinning or kSleeping to next (kHanded or kClosed); the caller has already
// taken w off the idle stack. A sleeping thread is woken under sleepMu, and `woken` tells
// it that nobody touches its slot any more.
void releaseSlot(Worker& w, Slot next);

// Waits in w's slot as an idle thread; s.mu is not held. Returns true when a task was
// handed over, false when the thread should end (it retired or the pool closed); either
// way the thread is off the idle stack and nobody touches w any more.
bool awaitTask(TaskPoolState& s, Worker& w, std::chrono::microseconds spin);

// Takes an idle thread off the stack, preferring one that is still awake among the last few
// to go idle (a wake-up costs the submitter a system call). s.mu is held.
Worker* popIdle(TaskPoolState& s);

}  // namespace kivext::detail
