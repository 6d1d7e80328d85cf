/*
 * Checks that work queued under one panel id runs one item at a time in submission order, while
 * other ids run concurrently. Most tests submit closures that record into locals, wait for the
 * pool to go idle, then compare the record; that wait must come before the locals are read, since
 * the closures hold references to them. One test takes the drain from Enqueue and runs it on its
 * own thread instead. Gates hold an item in place where a test needs a drain that is still busy.
 */
#include "panel_queues.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gate_test_support.hpp"

namespace kivext::detail {
namespace {

using namespace std::chrono_literals;

class PanelQueuesTest : public ::testing::Test {
 protected:
  std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>();
  PanelQueues queues{pool};
};

TEST_F(PanelQueuesTest, KeepsSubmissionOrderOfOnePanel) {
  constexpr int kItems = 10000;
  // No lock on purpose: items of one panel must run one at a time, each seeing the last.
  std::vector<int> seen;
  for (int i = 0; i < kItems; ++i) queues.Submit("p", [&seen, i] { seen.push_back(i); });
  // Reading seen without a lock relies on this wait; between items, the queue mutex that the drain
  // retakes orders one push_back before the next.
  ASSERT_TRUE(pool->WaitIdle(kPatience));
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[i], i) << "at " << i;
  EXPECT_EQ(queues.ActivePanels(), 0u);
}

TEST_F(PanelQueuesTest, EnqueueHandsTheDrainToTheCallerOnlyWhenNoneRuns) {
  std::vector<int> seen;
  std::function<void()> drain = queues.Enqueue("p", [&] { seen.push_back(1); });
  ASSERT_TRUE(drain);
  // The first Enqueue made the entry for p, so this one finds it and returns empty even though the
  // drain has not started yet.
  EXPECT_FALSE(queues.Enqueue("p", [&] { seen.push_back(2); })) << "the first drain takes it";
  // The returned drain is dropped unrun, so q's entry stays and accounts for the 1 active panel
  // below.
  EXPECT_TRUE(queues.Enqueue("q", [] {})) << "another panel has its own drain";
  drain();  // on this thread, as the reader loop runs a task it read
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(queues.ActivePanels(), 1u) << "only q's drain is still to run";
  EXPECT_TRUE(queues.Enqueue("p", [] {})) << "p's drain ended: the next item starts one";
}

TEST_F(PanelQueuesTest, NoItemIsStrandedWhenSubmitsRaceTheEndOfADrain) {
  // Submitters pause now and then so the drain keeps finding its queue empty and ending,
  // racing the next Submit; every item must still run, each submitter's in its order.
  constexpr int kThreads = 4;
  constexpr int kItems = 2000;
  // Sized before the threads start, so the outer vector never reallocates under them; each inner
  // vector is touched only by p's items, which run one at a time.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        queues.Submit("p", [&seen, t, i] { seen[t].push_back(i); });
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  // Joined before WaitIdle, because the pool can be idle for a moment while submitters still have
  // items to add.
  for (auto& s : submitters) s.join();
  ASSERT_TRUE(pool->WaitIdle(kPatience));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kItems)) << "submitter " << t;
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][i], i) << "submitter " << t;
  }
  EXPECT_EQ(queues.ActivePanels(), 0u);
}

TEST_F(PanelQueuesTest, OtherPanelsProceedWhileOneIsBlocked) {
  Gate gate;
  Gate otherRan;
  std::atomic<bool> blockedFinished{false};
  queues.Submit("a", [&] {
    gate.Wait();
    blockedFinished = true;
  });
  queues.Submit("b", [&] { otherRan.Open(); });
  EXPECT_TRUE(otherRan.Wait());
  EXPECT_FALSE(blockedFinished.load());
  gate.Open();
  ASSERT_TRUE(pool->WaitIdle(kPatience));
  EXPECT_TRUE(blockedFinished.load());
}

TEST_F(PanelQueuesTest, ThrowingItemDoesNotStopTheNext) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
  };
  const Case cases[] = {
      {"std exception", [] { throw std::runtime_error("boom"); }},
      {"other value", [] { throw 7; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> seen;
    queues.Submit(c.name, [&] { seen.push_back(1); });
    queues.Submit(c.name, c.thrower);
    queues.Submit(c.name, [&] { seen.push_back(2); });
    ASSERT_TRUE(pool->WaitIdle(kPatience));
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  }
}

TEST_F(PanelQueuesTest, WaitIdleCoversItemsQueuedBehindARunningOne) {
  Gate gate;
  std::atomic<bool> secondRan{false};
  queues.Submit("p", [&] { gate.Wait(); });
  // This item gets no pool task of its own: it counts as pending only because the first item's
  // drain keeps running until the queue is empty.
  queues.Submit("p", [&] { secondRan = true; });
  EXPECT_FALSE(pool->WaitIdle(30ms));
  EXPECT_FALSE(secondRan.load());
  gate.Open();
  ASSERT_TRUE(pool->WaitIdle(kPatience));
  EXPECT_TRUE(secondRan.load());
}

TEST_F(PanelQueuesTest, PanelsThatComeAndGoLeaveNoEntries) {
  std::atomic<int> ran{0};
  // The counter is atomic because items of different panels may run at the same time.
  for (int i = 0; i < 500; ++i) queues.Submit("panel-" + std::to_string(i), [&] { ++ran; });
  ASSERT_TRUE(pool->WaitIdle(kPatience));
  EXPECT_EQ(ran.load(), 500);
  EXPECT_EQ(queues.ActivePanels(), 0u);
}

}  // namespace
}  // namespace kivext::detail
