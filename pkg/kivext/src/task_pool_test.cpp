#include "task_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "gate_test_support.hpp"

namespace kivext::detail {
namespace {

using namespace std::chrono_literals;

// Counts events and lets the test wait for a number of them.
class Counter {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++n_;
    cv_.notify_all();
  }
  bool WaitFor(int target, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return n_ >= target; });
  }
  int Get() {
    std::lock_guard lock(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Runs `count` tasks that each wait until all of them have started: only a pool that gives
// every task a thread of its own finishes them. Returns how many saw all the others start.
int RunAllAtOnce(TaskPool& pool, int count) {
  Counter started;
  std::atomic<int> sawAll{0};
  for (int i = 0; i < count; ++i) {
    pool.Submit([&] {
      started.Add();
      if (started.WaitFor(count)) ++sawAll;
    });
  }
  EXPECT_TRUE(pool.WaitIdle(kPatience));
  return sawAll.load();
}

TEST(TaskPool, RunsManyBlockedTasksAtOnce) {
  struct Case {
    const char* name;
    int idleBefore;  // threads left idle by earlier work
  };
  // Tasks submitted back to back must not all be handed to the same idle thread.
  const Case cases[] = {{"fresh pool", 0}, {"one idle thread", 1}, {"several idle threads", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskPool pool;
    ASSERT_EQ(RunAllAtOnce(pool, c.idleBefore), c.idleBefore);
    EXPECT_EQ(RunAllAtOnce(pool, 64), 64);
  }
}

TEST(TaskPool, ReusesAnIdleThread) {
  TaskPool pool;
  std::set<std::thread::id> ids;
  std::mutex mu;
  for (int i = 0; i < 5; ++i) {
    pool.Submit([&] {
      std::lock_guard lock(mu);
      ids.insert(std::this_thread::get_id());
    });
    ASSERT_TRUE(pool.WaitIdle(kPatience));
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(pool.ThreadCount(), 1u);
}

TEST(TaskPool, IdleThreadsRetire) {
  TaskPool pool(kDefaultMaxThreads, 20ms);
  Gate gate;
  Counter started;
  for (int i = 0; i < 4; ++i) {
    pool.Submit([&] {
      started.Add();
      gate.Wait();
    });
  }
  ASSERT_TRUE(started.WaitFor(4));
  EXPECT_EQ(pool.ThreadCount(), 4u);
  gate.Open();
  ASSERT_TRUE(pool.WaitIdle(kPatience));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pool.ThreadCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool.ThreadCount(), 0u);

  // A retired pool still takes work.
  Counter ran;
  pool.Submit([&] { ran.Add(); });
  EXPECT_TRUE(ran.WaitFor(1));
}

TEST(TaskPool, WaitIdleTimesOutWhileATaskRuns) {
  TaskPool pool;
  Gate gate;
  pool.Submit([&] { gate.Wait(); });
  EXPECT_FALSE(pool.WaitIdle(30ms));
  gate.Open();
  EXPECT_TRUE(pool.WaitIdle(kPatience));
  EXPECT_TRUE(pool.WaitIdle(0ms));
}

TEST(TaskPool, WaitIdleCoversTasksSubmittedByTasks) {
  TaskPool pool;
  Gate gate;
  std::atomic<int> leaves{0};
  // Each task submits two children, three levels deep; the leaves wait at the gate.
  std::function<void(int)> spawn = [&](int depth) {
    if (depth == 0) {
      gate.Wait();
      ++leaves;
      return;
    }
    pool.Submit([&, depth] { spawn(depth - 1); });
    pool.Submit([&, depth] { spawn(depth - 1); });
  };
  pool.Submit([&] { spawn(3); });
  EXPECT_FALSE(pool.WaitIdle(30ms));
  gate.Open();
  ASSERT_TRUE(pool.WaitIdle(kPatience));
  EXPECT_EQ(leaves.load(), 8);
}

TEST(TaskPool, TrySubmitToIdleTakesOnlyAnIdleThread) {
  TaskPool pool;
  Counter ran;
  std::function<void()> task = [&] { ran.Add(); };
  EXPECT_FALSE(pool.TrySubmitToIdle(task)) << "no thread yet";
  ASSERT_TRUE(task) << "a task nobody took stays with the caller";
  pool.Submit([] {});
  ASSERT_TRUE(pool.WaitIdle(kPatience));
  // WaitIdle returns as the task finishes; the thread is on the idle stack a moment later.
  bool handed = false;
  for (int i = 0; i < 1000 && !handed; ++i) {
    handed = pool.TrySubmitToIdle(task);
    if (!handed) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(handed);
  ASSERT_TRUE(ran.WaitFor(1));
  EXPECT_EQ(pool.ThreadCount(), 1u);
}

// Past the ceiling, tasks wait for a free thread in the order they came, and no more threads
// are started than the ceiling allows, however many tasks block.
TEST(TaskPool, TasksBeyondTheCeilingWaitInOrderForAFreeThread) {
  struct Case {
    const char* name;
    std::size_t ceiling;
    int blocked;  // tasks submitted first, each blocking until the gate opens
  };
  const Case cases[] = {{"one thread", 1, 3}, {"four threads", 4, 12}, {"exactly full", 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskPool pool(c.ceiling);
    Gate gate;
    Counter started;
    std::mutex mu;
    std::vector<int> order;
    for (int i = 0; i < c.blocked; ++i) {
      pool.Submit([&, i] {
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        started.Add();
        gate.Wait();
      });
    }
    const int running = std::min<int>(c.blocked, static_cast<int>(c.ceiling));
    ASSERT_TRUE(started.WaitFor(running));
    EXPECT_FALSE(started.WaitFor(running + 1, 30ms)) << "a task ran beyond the ceiling";
    EXPECT_EQ(pool.ThreadCount(), static_cast<std::size_t>(running));
    gate.Open();
    ASSERT_TRUE(pool.WaitIdle(kPatience));
    EXPECT_LE(pool.ThreadCount(), c.ceiling);
    std::lock_guard lock(mu);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(c.blocked));
    // The tasks that waited ran after the first ones; on one thread, in the order they came.
    std::vector<int> waited(order.begin() + running, order.end());
    for (int w : waited) EXPECT_GE(w, running);
    if (c.ceiling == 1) {
      EXPECT_TRUE(std::is_sorted(waited.begin(), waited.end()));
    }
  }
}

TEST(TaskPool, ThrowingTaskDoesNotStopThePool) {
  TaskPool pool;
  Counter ran;
  pool.Submit([] { throw std::runtime_error("boom"); });
  pool.Submit([] { throw 42; });
  ASSERT_TRUE(pool.WaitIdle(kPatience));
  for (int i = 0; i < 3; ++i) pool.Submit([&] { ran.Add(); });
  ASSERT_TRUE(pool.WaitIdle(kPatience));
  EXPECT_EQ(ran.Get(), 3);
}

TEST(TaskPool, DestructorDoesNotWaitForRunningTasks) {
  auto pool = std::make_unique<TaskPool>();
  Gate gate;
  std::atomic<bool> releasedInTime{false};
  Counter finished;
  // The task captures only what outlives the pool.
  pool->Submit([&] {
    releasedInTime = gate.Wait(5s);
    finished.Add();
  });
  pool.reset();  // would wait out the five seconds if the destructor joined the task
  gate.Open();
  ASSERT_TRUE(finished.WaitFor(1));
  EXPECT_TRUE(releasedInTime.load());
}

// Makes thread creation fail while `failing` is set, counting the attempts.
std::atomic<bool> failing{false};
std::atomic<int> failedStarts{0};
ThreadStarter realStarter = nullptr;

void flakyStarter(std::function<void()> body) {
  if (failing.load()) {
    ++failedStarts;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  realStarter(std::move(body));
}

class TaskPoolStartFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    realStarter = taskPoolThreadStarter().load();
    failing = false;
    failedStarts = 0;
    taskPoolThreadStarter() = &flakyStarter;
  }
  void TearDown() override { taskPoolThreadStarter() = realStarter; }
};

TEST_F(TaskPoolStartFailure, TasksWaitUntilAThreadCanBeMade) {
  TaskPool pool;
  Counter ran;
  failing = true;
  for (int i = 0; i < 3; ++i) pool.Submit([&] { ran.Add(); });  // must not throw
  EXPECT_EQ(pool.ThreadCount(), 0u);
  EXPECT_FALSE(pool.WaitIdle(40ms));  // keeps trying while it waits
  EXPECT_GT(failedStarts.load(), 3);
  EXPECT_EQ(ran.Get(), 0);

  failing = false;
  ASSERT_TRUE(pool.WaitIdle(kPatience));
  EXPECT_EQ(ran.Get(), 3);
}

TEST_F(TaskPoolStartFailure, QueuedTasksRunOnTheNextFreeThread) {
  TaskPool pool;
  Gate gate;
  Counter started;
  Counter ran;
  pool.Submit([&] {
    started.Add();
    gate.Wait();
  });
  ASSERT_TRUE(started.WaitFor(1));
  ASSERT_EQ(pool.ThreadCount(), 1u);
  failing = true;
  for (int i = 0; i < 5; ++i) pool.Submit([&] { ran.Add(); });
  EXPECT_EQ(pool.ThreadCount(), 1u);
  EXPECT_EQ(ran.Get(), 0);
  failing = false;
  gate.Open();  // the one thread finishes and takes the queued tasks, starting helpers
  ASSERT_TRUE(pool.WaitIdle(kPatience));
  EXPECT_EQ(ran.Get(), 5);
}

TEST_F(TaskPoolStartFailure, NextSubmitRetriesTheStart) {
  TaskPool pool;
  Counter ran;
  failing = true;
  pool.Submit([&] { ran.Add(); });
  failing = false;
  pool.Submit([&] { ran.Add(); });
  EXPECT_TRUE(ran.WaitFor(2));
}

}  // namespace
}  // namespace kivext::detail
