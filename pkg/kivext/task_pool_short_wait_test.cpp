// Tasks queued behind a pool thread that is only writing its reply.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gate_test_support.hpp"
#include "task_pool.hpp"

namespace kivext::detail {
namespace {

using namespace std::chrono_literals;

// The one busy thread is inside a short wait while tasks are submitted, so they queue for it
// instead of getting threads of their own. The pool must still run them once the thread
// leaves the short wait, whether it comes back for the queue or goes on blocked in its task.
TEST(TaskPoolShortWait, QueuedTasksRunWhateverTheWaiterDoesNext) {
  struct Case {
    const char* name;
    bool blocksAfterwards;  // the task goes on with a handler that blocks
  };
  const Case cases[] = {{"waiter returns to the pool", false},
                        {"waiter blocks in its task afterwards", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskPool pool;
    Gate inShortWait, queued, othersRan, release;
    pool.Submit([&] {
      {
        const TaskPoolShortWait shortWait;
        inShortWait.Open();
        queued.Wait();
      }
      if (c.blocksAfterwards) release.Wait();
    });
    ASSERT_TRUE(inShortWait.Wait());
    constexpr int kQueued = 3;
    std::mutex mu;
    int ran = 0;
    for (int i = 0; i < kQueued; ++i) {
      pool.Submit([&] {
        std::lock_guard lock(mu);
        if (++ran == kQueued) othersRan.Open();
      });
    }
    // No thread for them yet: the one in the short wait is about to be free.
    EXPECT_EQ(pool.ThreadCount(), 1u);
    queued.Open();
    EXPECT_TRUE(othersRan.Wait());
    release.Open();
    EXPECT_TRUE(pool.WaitIdle(kPatience));
  }
}

TEST(TaskPoolShortWait, DoesNothingOutsideAPoolThread) {
  TaskPool pool;
  Gate ran;
  {
    const TaskPoolShortWait shortWait;  // the test's own thread: not counted anywhere
    pool.Submit([&] { ran.Open(); });
    EXPECT_TRUE(ran.Wait());
  }
  EXPECT_TRUE(pool.WaitIdle(kPatience));
}

}  // namespace
}  // namespace kivext::detail
