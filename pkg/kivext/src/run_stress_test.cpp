// Many mixed requests written as fast as possible while 64 handlers block at once: every
// request is answered exactly once, every output line is one frame, and each panel's keys
// are handled in arrival order.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>
#include <kivext/testing.hpp>

#include "extproto/extproto.hpp"
#include "extproto/records.hpp"
#include "run_test_util.hpp"

namespace kivext::runtest {
namespace {

// The kind of request depends on i % 10, so 10000 rounds make 3000 commands, 3000 tool calls, 2000
// intercepts, 1000 panel keys and 1000 events. The first three kinds are answered, which gives
// 8000 replies to wait for.
constexpr int kRequests = 10000;
constexpr int kBlocked = 64;
constexpr int kPanels = 4;

// Holds the first kBlocked handlers until all of them are running at once.
class Rendezvous {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> lock(m_);
    // Once 64 handlers have met, later ones pass straight through, so the rest of the requests run
    // at full speed.
    if (arrived_ >= kBlocked) return;
    if (++arrived_ == kBlocked) {
      reached_ = true;
      cv_.notify_all();
      return;
    }
    // The deadline keeps a run with too few handlers in parallel from hanging: the wait gives up,
    // and Reached tells the test at the end. The predicate covers spurious wake-ups.
    cv_.wait_for(lock, 60s, [&] { return reached_; });
  }
  bool Reached() {
    std::lock_guard<std::mutex> lock(m_);
    return reached_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool reached_ = false;
};

TEST(RunStress, AnswersEveryRequestOnceWithManyTasksAtOnce) {
  auto ext = makeDemo();
  Extension& e = ext->handle();
  Rendezvous meet;
  std::mutex keysMu;
  std::array<std::vector<int>, kPanels> keys;  // the sequence numbers each panel saw
  int events = 0;                              // touched on the reader loop only

  e.Command("cmd", "", [&](const std::string&) {
    meet.Arrive();
    return Errorf("c");
  });
  e.Tool("tool", "", RawJSON(), [&](const RawJSON&) {
    meet.Arrive();
    return TextResult("t");
  });
  e.InterceptToolCall([&](const std::string&, const RawJSON&) {
    meet.Arrive();
    return InterceptVerdict{true, ""};
  });
  for (int p = 0; p < kPanels; ++p) {
    // p is captured by value because the loop variable is gone by the time a key arrives; the
    // captures by reference name locals that outlive the tasks.
    e.OnPanelKey("p" + std::to_string(p), [&, p](const std::string&, const std::string& text) {
      std::lock_guard<std::mutex> lock(keysMu);
      keys[p].push_back(std::stoi(text));
    });
  }
  e.OnEvent("tick", [&](const Event&) { ++events; });
  startPastReady(*ext);

  // Holds only the ids that are owed a reply. Panel keys and events have no entry, so a line in
  // answer to one of them fails the lookup below.
  std::map<std::string, std::string> expected;  // id -> reply type
  std::array<int, kPanels> sent{};
  int sentEvents = 0;
  std::string input;
  for (int i = 0; i < kRequests; ++i) {
    const std::string id = "r" + std::to_string(i);
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
        input += R"({"type":"command_invoked","id":")" + id +
                 R"(","name":"cmd"})"
                 "\n";
        expected[id] = "command_response";
        break;
      case 3:
      case 4:
      case 5:
        input += R"({"type":"tool_call","id":")" + id +
                 R"(","name":"tool","args":{"i":1}})"
                 "\n";
        expected[id] = "tool_result";
        break;
      case 6:
      case 7:
        input += R"({"type":"event_intercept","id":")" + id +
                 R"(","event":"tool_call","tool_name":"x"})"
                 "\n";
        expected[id] = "event_intercept_response";
        break;
      case 8: {
        // Dividing by 10 first moves to the next panel with each key: i = 8 gives panel 0, 18
        // gives 1, 38 gives 3 and 48 gives 0 again, so each panel gets 250 keys. The text carries
        // that panel's own running number, starting at 0.
        const int p = (i / 10) % kPanels;
        input += R"({"type":"panel_key","panel_id":"p)" + std::to_string(p) +
                 R"(","key":"rune","text":")" + std::to_string(sent[p]++) + "\"}\n";
        break;
      }
      default:
        input += "{\"type\":\"event\",\"event\":\"tick\"}\n";
        ++sentEvents;
    }
  }
  ASSERT_TRUE(ext->SendBytes(input).ok());

  std::map<std::string, int> answered;
  std::size_t replies = 0;
  // Counts lines, not distinct ids. A duplicate fails the check on answered and takes the place of
  // a missing reply, and one that comes after the loop shows up where shutdown_ack is expected.
  while (replies < expected.size()) {
    auto f = ext->ReadFrame(60s);
    ASSERT_TRUE(f.ok()) << f.error().message << " after " << replies << " replies";
    // Two replies mixed into one line would not decode as a single frame, so this also checks that
    // concurrent writers do not interleave.
    auto frame = extproto::Decode<extproto::Frame>(f->line);
    ASSERT_TRUE(frame.ok()) << "not one frame: " << f->line;
    auto want = expected.find(frame->ID);
    ASSERT_NE(want, expected.end()) << "unexpected line: " << f->line;
    EXPECT_EQ(frame->Type, want->second) << f->line;
    EXPECT_EQ(++answered[frame->ID], 1) << "answered twice: " << f->line;
    ++replies;
  }
  // The reader loop handles lines in order, so by the time it reaches shutdown it has delivered
  // all the events, and the plain counter can be read once Run has returned.
  ASSERT_TRUE(ext->SendShutdown().ok());
  EXPECT_EQ(nextLine(*ext, 60s), R"({"type":"shutdown_ack"})");
  auto st = ext->Wait(60s);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_TRUE(st->ok());
  // Panel keys run as tasks and send no reply, so only this wait makes it certain that their
  // vectors are complete before they are read without the lock.
  ASSERT_TRUE(e.WaitForTasks(60s));

  EXPECT_TRUE(meet.Reached()) << kBlocked << " handlers never ran at once";
  EXPECT_EQ(events, sentEvents);
  for (int p = 0; p < kPanels; ++p) {
    ASSERT_EQ(keys[p].size(), static_cast<std::size_t>(sent[p])) << "panel " << p;
    // With the size already checked, finding k at position k rules out a lost, repeated or
    // overtaken key.
    for (int k = 0; k < sent[p]; ++k) ASSERT_EQ(keys[p][k], k) << "panel " << p;
  }
  EXPECT_TRUE(ext->ReadAvailable(100ms).empty());
  EXPECT_FALSE(ext->ReadDiagnostic(10ms).ok());
}

}  // namespace
}  // namespace kivext::runtest
