// The reading of host lines as it moves between threads: a request runs on the thread that
// read it, a handler that blocks has the reading taken over, and the loop ends the same way
// whichever thread reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>
#include <kivext/testing.hpp>

#include "gate_test_support.hpp"
#include "run_test_util.hpp"
#include "sys_io.hpp"
#include "task_pool.hpp"

namespace kivext::runtest {
namespace {

using detail::Gate;

// A gate that shuts again for the next round: a handler waits at the gate of the round in
// which it came, so one that is late to leave an open gate never waits at the next.
class RoundGate {
 public:
  void Open() { Current()->Open(); }
  void NextRound() {
    std::lock_guard lock(mu_);
    gate_ = std::make_shared<Gate>();
  }
  std::shared_ptr<Gate> Current() {
    std::lock_guard lock(mu_);
    return gate_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

constexpr std::chrono::seconds kTimeoutForTasks{20};

// Thread ids seen by handlers, in the order they ran.
class ThreadLog {
 public:
  void Add(const std::string& who) {
    std::lock_guard lock(mu_);
    entries_.push_back({who, std::this_thread::get_id()});
  }
  std::thread::id Of(const std::string& who) {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) {
      if (e.who == who) return e.thread;
    }
    return {};
  }
  void Clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }
  std::vector<std::string> Order() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.who);
    return out;
  }

 private:
  struct entry {
    std::string who;
    std::thread::id thread;
  };
  std::mutex mu_;
  std::vector<entry> entries_;
};

// An extension with a tool "ping" (answers at once), a tool, a command, an intercept and the
// keys of panel "p" that all block at `gate` when their input says "wait", and an event "e"
// that blocks there too when its text says so.
class ReaderLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = InProcessExtension::Create("demo", "1.0", options);
    ASSERT_TRUE(made.ok()) << made.error().message;
    ext = std::move(*made);
    Extension& h = ext->handle();
    h.Tool("ping", "", RawJSON(), [this](const RawJSON& args) {
      log.Add("ping " + args.bytes());
      return TextResult("pong");
    });
    h.Tool("nap", "", RawJSON(), [](const RawJSON&) {
      std::this_thread::sleep_for(20ms);  // longer than the watch stays up without news
      return TextResult("napped");
    });
    h.Tool("wait", "", RawJSON(), [this](const RawJSON&) {
      blockHere("tool");
      return TextResult("waited");
    });
    h.Command("wait", "", [this](const std::string&) {
      blockHere("command");
      return Errorf("waited");
    });
    h.InterceptToolCall([this](const std::string& tool, const RawJSON&) {
      if (tool == "wait") blockHere("intercept");
      return InterceptVerdict{};
    });
    h.OnPanelKey("p", [this](const std::string& key, const std::string&) {
      if (key == "wait") blockHere("key");
      log.Add("key " + key);
    });
    h.OnEvent("e", [this](const Event& e) {
      if (e.Text == "wait") blockHere("event");
      log.Add("event " + e.Text);
    });
    startPastReady(*ext);
  }
  void TearDown() override {
    gate.Open();
    if (ext) expectCleanEnd(*ext);
  }

  void blockHere(const std::string& kind) {
    const std::shared_ptr<Gate> mine = gate.Current();
    log.Add("blocked " + kind);
    ++entered;
    mine->Wait();
  }

  // Waits until `n` handlers in all have come to the gate; false after a generous while.
  bool awaitEntered(int n) {
    for (int i = 0; i < 20000 && entered < n; ++i) std::this_thread::sleep_for(1ms);
    return entered >= n;
  }

  // Answers pings with pauses, so that a pool thread is idle when the next line comes and the
  // reading moves to it, until a probe shows that it has: an event and the ping after it ran
  // on one thread, which only a pool thread that reads does (Run's thread runs no handler).
  // The log starts empty afterwards.
  void moveReadingToPool() {
    bool moved = false;
    for (int i = 0; i < 50 && !moved; ++i) {
      ASSERT_TRUE(ext->SendToolCall("warm", "ping", RawJSON("\"warm\"")).ok());
      ASSERT_TRUE(ext->ReadFrameOf("tool_result", "warm").ok());
      std::this_thread::sleep_for(20ms);
      const std::string probe = std::to_string(i);
      sendEvent("probe " + probe);
      ASSERT_TRUE(ext->SendToolCall("probe", "ping", RawJSON(probe)).ok());
      ASSERT_TRUE(ext->ReadFrameOf("tool_result", "probe").ok());
      moved = log.Of("event probe " + probe) == log.Of("ping " + probe);
    }
    ASSERT_TRUE(moved) << "the reading never moved to a pool thread";
    log.Clear();
  }

  void sendEvent(const std::string& text) {
    Event e;
    e.Name = "e";
    e.Text = text;
    ASSERT_TRUE(ext->SendEvent(e).ok());
  }

  Options options;  // set by a derived fixture's constructor, for SetUp
  std::unique_ptr<InProcessExtension> ext;
  ThreadLog log;
  RoundGate gate;
  std::atomic<int> entered{0};
};

TEST_F(ReaderLoopTest, ARequestAndTheNextFrameAreHandledOnTheThreadThatReadThem) {
  // A handler slower than the watch (a loaded machine, a sanitizer) has the reading taken
  // over, as it should; so the round is tried a few times, and one must show it.
  bool oneThread = false;
  for (int round = 0; round < 10 && !oneThread; ++round) {
    moveReadingToPool();
    ASSERT_TRUE(ext->SendToolCall("1", "ping", RawJSON("1")).ok());
    ASSERT_TRUE(ext->ReadFrameOf("tool_result", "1").ok());
    sendEvent("after");
    ASSERT_TRUE(ext->SendToolCall("2", "ping", RawJSON("2")).ok());
    ASSERT_TRUE(ext->ReadFrameOf("tool_result", "2").ok());
    // One thread read the request, ran its handler, took the reading back and read on.
    oneThread = log.Of("event after") == log.Of("ping 1") && log.Of("ping 2") == log.Of("ping 1");
  }
  EXPECT_TRUE(oneThread) << "no request ran on the thread that read it";
  EXPECT_TRUE(ext->handle().WaitForTasks(1s)) << "waiting for input is not a pending task";
}

struct BlockingCase {
  const char* name;
  std::function<Status(InProcessExtension&)> send;
  const char* reply;  // the blocked request's answer once the gate opens; "" for none
};

void PrintTo(const BlockingCase& c, std::ostream* os) {
  *os << c.name;
}

class BlockedHandler : public ReaderLoopTest, public ::testing::WithParamInterface<BlockingCase> {};

TEST_P(BlockedHandler, HoldsUpOnlyItself) {
  moveReadingToPool();
  ASSERT_TRUE(GetParam().send(*ext).ok());
  ASSERT_TRUE(awaitEntered(1));
  // Read while the handler blocks: by Run's thread, which took the reading over.
  sendEvent("meanwhile");
  ASSERT_TRUE(ext->SendToolCall("p1", "ping", RawJSON("1")).ok());
  ASSERT_TRUE(ext->ReadFrameOf("tool_result", "p1").ok());
  ASSERT_TRUE(ext->SendPanelKey("p", "down").ok());
  EXPECT_FALSE(ext->handle().WaitForTasks(20ms)) << "the blocked handler is pending";
  gate.Open();
  if (*GetParam().reply != '\0') {
    EXPECT_EQ(nextLine(*ext), GetParam().reply);
  }
  ASSERT_TRUE(ext->handle().WaitForTasks(kTimeoutForTasks));
  const std::vector<std::string> order = log.Order();
  const bool keyBlocked = std::string(GetParam().name) == "panel_key";
  ASSERT_EQ(order.size(), keyBlocked ? 5u : 4u) << ::testing::PrintToString(order);
  EXPECT_EQ(order[1], "event meanwhile");
  EXPECT_EQ(order[2], "ping 1");
  EXPECT_NE(log.Of("event meanwhile"), log.Of(order[0]));
  // A key waits for the panel's blocked key, and only for it.
  EXPECT_EQ(order[keyBlocked ? 4 : 3], "key down") << ::testing::PrintToString(order);
}

const BlockingCase kBlockingCases[] = {
    {"tool_call", [](InProcessExtension& e) { return e.SendToolCall("w", "wait", RawJSON()); },
     R"({"type":"tool_result","id":"w","content":[{"type":"text","text":"waited"}]})"},
    {"command", [](InProcessExtension& e) { return e.SendCommand("w", "wait", ""); },
     R"({"type":"command_response","id":"w","action":"noop","error":"waited"})"},
    {"intercept",
     [](InProcessExtension& e) {
       return e.SendIntercept({"w", "tool_call", "call", "wait", RawJSON(), 0, ""});
     },
     R"({"type":"event_intercept_response","id":"w"})"},
    {"panel_key", [](InProcessExtension& e) { return e.SendPanelKey("p", "wait"); }, ""},
};

INSTANTIATE_TEST_SUITE_P(Kinds, BlockedHandler, ::testing::ValuesIn(kBlockingCases),
                         [](const auto& c) { return std::string(c.param.name); });

// The reply of a request read together with later lines may wait to go out with theirs; a
// later handler that blocks must not keep it waiting.
struct BlockedLaterCase {
  const char* name;
  const char* line;  // sent in the same write as a ping, after it
};

void PrintTo(const BlockedLaterCase& c, std::ostream* os) {
  *os << c.name;
}

class BlockedLater : public ReaderLoopTest,
                     public ::testing::WithParamInterface<BlockedLaterCase> {};

// Two rounds on one extension, each with a gate of its own, since whatever writes the replies
// held must do so every time, not the first time only.
TEST_P(BlockedLater, DoesNotHoldBackTheReplyBeforeIt) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    moveReadingToPool();
    const std::string id = "a" + std::to_string(round);
    const std::string ping =
        R"({"type":"tool_call","id":")" + id + R"(","name":"ping","args":"a"})";
    ASSERT_TRUE(ext->SendBytes(ping + "\n" + GetParam().line + "\n").ok());
    auto reply = ext->ReadFrameOf("tool_result", id, 3s);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->line, R"({"type":"tool_result","id":")" + id +
                               R"(","content":[{"type":"text","text":"pong"}]})");
    gate.Open();
    ASSERT_TRUE(ext->handle().WaitForTasks(kTimeoutForTasks));
    ASSERT_TRUE(awaitEntered(round));
    (void)ext->ReadAvailable(50ms);  // the blocked request's own reply, if any
    gate.NextRound();
  }
}

const BlockedLaterCase kBlockedLaterCases[] = {
    // Runs as a task: the reading is taken from the thread that holds the reply.
    {"tool_call", R"({"type":"tool_call","id":"w","name":"wait","args":{}})"},
    // Runs where it is read, so the reading stays with the thread that holds the reply.
    {"event", R"({"type":"event","event":"e","text":"wait"})"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, BlockedLater, ::testing::ValuesIn(kBlockedLaterCases),
                         [](const auto& c) { return std::string(c.param.name); });

// Once the watch has slept through a quiet spell, a handler that gives the reading up must
// still wake it, or nothing reads behind the handler until it returns.
TEST_F(ReaderLoopTest, AfterAQuietSpellARequestBehindABlockedHandlerIsStillRead) {
  moveReadingToPool();
  std::this_thread::sleep_for(60ms);  // the quiet spell itself, longer than the watch stays up
  ASSERT_TRUE(ext->SendToolCall("w", "wait", RawJSON()).ok());
  ASSERT_TRUE(awaitEntered(1));
  ASSERT_TRUE(ext->SendToolCall("p", "ping", RawJSON("1")).ok());
  auto reply = ext->ReadFrameOf("tool_result", "p", 3s);
  EXPECT_TRUE(reply.ok()) << reply.error().message;
}

// A thread whose task ends just as the reader gives the reading up to run a long request
// takes the reading back before the watch does; the long one's thread then finds the reading
// gone when its request ends, after the watch has fallen asleep. The long one's reply, held
// back for the request behind it, must still go out.
TEST_F(ReaderLoopTest, AReplyHeldByAThreadThatLostTheReadingStillGoesOut) {
  std::mutex mu;
  std::shared_ptr<Gate> handOver;
  std::atomic<int> holding{0};
  Extension& h = ext->handle();
  h.Tool("hold", "", RawJSON(), [&](const RawJSON&) {
    std::shared_ptr<Gate> g;
    {
      std::lock_guard lock(mu);
      g = handOver;
    }
    ++holding;
    g->Wait();
    return TextResult("held");
  });
  h.Tool("long", "", RawJSON(), [&](const RawJSON&) {
    {
      std::lock_guard lock(mu);
      handOver->Open();  // the thread in "hold" goes on as this one has given the reading up
    }
    std::this_thread::sleep_for(20ms);  // longer than the watch stays up without news
    return TextResult("long");
  });
  const auto call = [](const std::string& id, const std::string& name) {
    return R"({"type":"tool_call","id":")" + id + R"(","name":")" + name + R"(","args":{}})" + "\n";
  };
  moveReadingToPool();
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      std::lock_guard lock(mu);
      handOver = std::make_shared<Gate>();
    }
    ASSERT_TRUE(ext->SendBytes(call("h", "hold")).ok());
    for (int i = 0; i < 20000 && holding < round; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(ext->SendBytes(call("l", "long") + call("p", "ping")).ok());
    std::set<std::string> answered;
    for (int i = 0; i < 3; ++i) {
      auto reply = ext->ReadFrameOf("tool_result", "", 3s);
      ASSERT_TRUE(reply.ok()) << "after " << answered.size() << ": " << reply.error().message;
      answered.insert(reply->id);
    }
    ASSERT_EQ(answered, (std::set<std::string>{"h", "l", "p"}));
  }
}

// Replies held for the reading thread must go out while every pool thread is blocked in a
// handler: their write may not wait for a pool thread to be free.
struct SaturatedCase {
  const char* name;
  std::size_t maxThreads;
  int blockedBefore;  // handlers blocked before the replies are held
};

void PrintTo(const SaturatedCase& c, std::ostream* os) {
  *os << c.name;
}

class SaturatedPool : public ReaderLoopTest, public ::testing::WithParamInterface<SaturatedCase> {
 protected:
  SaturatedPool() { options.MaxThreads = GetParam().maxThreads; }
};

TEST_P(SaturatedPool, HeldRepliesGoOutWithoutAFreeThread) {
  const SaturatedCase& c = GetParam();
  for (int i = 0; i < c.blockedBefore; ++i) {
    ASSERT_TRUE(ext->SendToolCall("b" + std::to_string(i), "wait", RawJSON()).ok());
  }
  ASSERT_TRUE(awaitEntered(c.blockedBefore));
  moveReadingToPool();
  const auto call = [](const std::string& id, const std::string& name) {
    return R"({"type":"tool_call","id":")" + id + R"(","name":")" + name + R"(","args":{}})" + "\n";
  };
  // Read together: both pings' replies are held while the last free thread blocks.
  ASSERT_TRUE(ext->SendBytes(call("q1", "ping") + call("q2", "ping") + call("w", "wait")).ok());
  for (const char* id : {"q1", "q2"}) {
    auto reply = ext->ReadFrameOf("tool_result", id, 2s);
    EXPECT_TRUE(reply.ok()) << id << ": " << reply.error().message;
  }
  gate.Open();
  ASSERT_TRUE(ext->handle().WaitForTasks(kTimeoutForTasks));
}

const SaturatedCase kSaturatedCases[] = {
    {"one_thread", 1, 0},
    {"two_threads_one_blocked", 2, 1},
    {"four_threads_three_blocked", 4, 3},
    {"four_threads_two_blocked", 4, 2},  // a thread to spare
};

INSTANTIATE_TEST_SUITE_P(Threads, SaturatedPool, ::testing::ValuesIn(kSaturatedCases),
                         [](const auto& c) { return std::string(c.param.name); });

// With MaxPendingRequests requests blocked, the next one is not read, so it cannot start.
class PendingBound : public ReaderLoopTest {
 protected:
  PendingBound() { options.MaxPendingRequests = 2; }
};

TEST_F(PendingBound, RequestsBeyondTheBoundWaitUnread) {
  for (const char* id : {"w1", "w2", "w3"}) {
    ASSERT_TRUE(ext->SendToolCall(id, "wait", RawJSON()).ok());
  }
  ASSERT_TRUE(awaitEntered(2));
  std::this_thread::sleep_for(200ms);  // time for a third to enter, were it read
  EXPECT_EQ(entered.load(), 2) << "a request beyond the bound was admitted";
  gate.Open();
  std::set<std::string> answered;
  for (int i = 0; i < 3; ++i) {
    auto reply = ext->ReadFrameOf("tool_result");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    answered.insert(reply->id);
  }
  EXPECT_EQ(answered, (std::set<std::string>{"w1", "w2", "w3"}));
}

// Writes of the handle wait while `writesShut` is set, as on a pipe the host does not read.
std::atomic<bool> writesShut{false};
std::atomic<int> writesWaiting{0};
ssize_t shutWrite(int fd, const void* buf, std::size_t n) {
  ++writesWaiting;
  while (writesShut) std::this_thread::sleep_for(1ms);
  --writesWaiting;
  return ::write(fd, buf, n);
}

// The seam is in place before the run starts and until its tasks are done, as it must be.
class ReaderLoopWithShutWrites : public ReaderLoopTest {
 protected:
  ReaderLoopWithShutWrites() { writesShut = false; }
  const detail::ScopedSysIo seam{detail::SysIo{&::read, &shutWrite}};
};

// The reading thread writes the replies it held only after giving the reading up, so a write
// that waits on the host does not stop the reading: a host may write more before it reads.
TEST_F(ReaderLoopWithShutWrites, AWriteOfHeldRepliesThatWaitsLeavesTheReadingGoingOn) {
  moveReadingToPool();
  writesShut = true;
  // The ping's reply is held while the event behind it runs where it is read; with no line
  // left, the replies held go out, and that write waits.
  ASSERT_TRUE(ext->SendBytes(R"({"type":"tool_call","id":"a","name":"ping","args":"a"})"
                             "\n"
                             R"({"type":"event","event":"e","text":"first"})"
                             "\n")
                  .ok());
  for (int i = 0; i < 20000 && writesWaiting == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(ext->SendBytes(R"({"type":"event","event":"e","text":"second"})"
                             "\n")
                  .ok());
  bool readMeanwhile = false;
  for (int i = 0; i < 3000 && !readMeanwhile; ++i) {
    const std::vector<std::string> order = log.Order();
    readMeanwhile = std::find(order.begin(), order.end(), "event second") != order.end();
    if (!readMeanwhile) std::this_thread::sleep_for(1ms);
  }
  const bool stillShut = writesWaiting > 0;
  writesShut = false;
  EXPECT_TRUE(readMeanwhile) << "the second event was not read while the write waited";
  EXPECT_TRUE(stillShut);
  EXPECT_TRUE(ext->ReadFrameOf("tool_result", "a").ok());
  expectCleanEnd(*ext);
  ASSERT_TRUE(ext->handle().WaitForTasks(kTimeoutForTasks));
  ext.reset();  // ended here, while the seam is still in place
}

struct EndCase {
  const char* name;
  std::function<void(InProcessExtension&)> end;
  const char* failure;  // Run's failure, or nullptr for success
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class LoopEnd : public ReaderLoopTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LoopEnd, IsTheSameWhenAPoolThreadReads) {
  moveReadingToPool();
  GetParam().end(*ext);
  auto st = ext->Wait();
  ASSERT_TRUE(st.ok()) << st.error().message;
  if (GetParam().failure == nullptr) {
    EXPECT_TRUE(st->ok()) << st->error().message;
  } else {
    ASSERT_FALSE(st->ok());
    EXPECT_EQ(st->error().message, GetParam().failure);
  }
  ext.reset();  // ended here already
}

const EndCase kEndCases[] = {
    {"shutdown",
     [](InProcessExtension& e) {
       ASSERT_TRUE(e.SendShutdown().ok());
       EXPECT_EQ(nextLine(e), R"({"type":"shutdown_ack"})");
     },
     nullptr},
    {"end_of_input", [](InProcessExtension& e) { e.CloseInput(); }, nullptr},
    {"over_long_line",
     [](InProcessExtension& e) { ASSERT_TRUE(e.SendLine(std::string(4194304, 'x')).ok()); },
     "line too long: longer than 4194303 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, LoopEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A host that writes a whole window of requests before it reads any reply, as a simple
// single-threaded host does: the replies fill our output pipe while the requests fill our
// input. The reading must go on meanwhile (writes that wait on the pipe happen with the
// reading given up), or neither side ever moves again.
TEST(ReaderLoopWithAHostThatWritesBeforeItReads, ReadsTheWholeWindow) {
  int in[2], out[2], err[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  auto ext = New("demo", "1.0", Streams{in[0], out[1], err[1]});
  ext->Tool("echo", "", RawJSON(), [](const RawJSON& args) { return TextResult(args.bytes()); });
  std::thread run([&] { EXPECT_TRUE(ext->Run().ok()); });

  // 64 requests and 64 replies of 16 KiB each: either way 16 times what a pipe holds.
  constexpr int kRequests = 64;
  std::string window;
  for (int i = 0; i < kRequests; ++i) {
    window += R"({"type":"tool_call","id":")" + std::to_string(i) + R"(","name":"echo","args":")" +
              std::string(16384, 'a') + "\"}\n";
  }
  auto written = std::async(std::launch::async, [&] {
    for (std::size_t done = 0; done < window.size();) {
      const ssize_t n = ::write(in[1], window.data() + done, window.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  });
  EXPECT_EQ(written.wait_for(60s), std::future_status::ready)
      << "the extension stopped reading while its output was full";

  // Read every reply (which also frees a stuck extension, so the test ends either way).
  int replies = 0;
  std::string pending;
  char buf[65536];
  while (replies < kRequests) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      if (pending.compare(0, 21, R"({"type":"tool_result")") == 0) ++replies;
    }
  }
  EXPECT_TRUE(written.get());
  ::close(in[1]);
  run.join();
  for (int fd : {in[0], out[0], out[1], err[0], err[1]}) ::close(fd);
}

// Returns what the read end of a pipe set non-blocking holds so far.
std::string drainPipe(int fd) {
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    all.append(buf, static_cast<std::size_t>(n));
  return all;
}

// A reply held for the thread that reads, when that thread then blocks in the next handler
// and the input ends right behind it: whoever gets to the reply first, the held replies'
// writer or the end of the reading, it is out by the time Run returns.
TEST(ReaderLoopEnd, WritesTheRepliesHeldBeforeRunReturns) {
  int in[2], out[2], err[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  ASSERT_EQ(::fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
  Options options;
  options.MaxThreads = 1;
  auto ext = New("demo", "1.0", options, Streams{in[0], out[1], err[1]});
  Gate gate;
  ext->Tool("ping", "", RawJSON(), [](const RawJSON&) { return TextResult("pong"); });
  ext->Tool("wait", "", RawJSON(), [&](const RawJSON&) {
    gate.Wait();
    return TextResult("waited");
  });
  std::thread run([&] { EXPECT_TRUE(ext->Run().ok()); });
  const auto send = [&](const std::string& bytes) {
    ASSERT_EQ(::write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  const auto ping = [](const std::string& id) {
    return R"({"type":"tool_call","id":")" + id +
           R"(","name":"ping","args":{}})"
           "\n";
  };
  const auto waitForReply = [&](const std::string& id) {
    std::string seen;
    const std::string want = R"("id":")" + id + R"(")";
    for (int i = 0; i < 2000 && seen.find(want) == std::string::npos; ++i) {
      seen += drainPipe(out[0]);
      std::this_thread::sleep_for(5ms);
    }
    return seen.find(want) != std::string::npos;
  };
  // The pool's one thread, idle when the second ping comes, takes the reading over.
  send(ping("1"));
  ASSERT_TRUE(waitForReply("1"));
  std::this_thread::sleep_for(50ms);
  send(ping("2"));
  ASSERT_TRUE(waitForReply("2"));

  // Read together: the ping's reply is held while the thread runs the blocking tool.
  send(ping("a") + R"({"type":"tool_call","id":"w","name":"wait","args":{}})"
                   "\n");
  ::close(in[1]);
  run.join();
  // Written by the time Run returns; or, where the ping's handler ran longer than the watch
  // lets a reader keep the reading (a slow or loaded machine), not held at all and written
  // by its own thread as it returns. Left to a pool thread instead, it would wait behind the
  // blocked tool, which stays blocked until the check is done.
  EXPECT_TRUE(waitForReply("a")) << "the reply held was not written before Run returned";
  gate.Open();
  EXPECT_TRUE(ext->WaitForTasks(20s));
  for (int fd : {in[0], out[0], out[1], err[0], err[1]}) ::close(fd);
}

// Makes the pool's thread starts fail while `failing` is set, for the guard's lifetime.
std::atomic<bool> failing{false};
detail::ThreadStarter realStarter = nullptr;

void flakyStarter(std::function<void()> body) {
  if (failing) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  realStarter(std::move(body));
}

class FlakyThreadStarts {
 public:
  FlakyThreadStarts() {
    realStarter = detail::taskPoolThreadStarter().load();
    detail::taskPoolThreadStarter() = &flakyStarter;
  }
  ~FlakyThreadStarts() {
    failing = false;
    detail::taskPoolThreadStarter() = realStarter;
  }
  FlakyThreadStarts(const FlakyThreadStarts&) = delete;
  FlakyThreadStarts& operator=(const FlakyThreadStarts&) = delete;
};

TEST(ReaderLoopWithoutThreads, ReadsOnAndTasksWaitForAThread) {
  const FlakyThreadStarts flaky;
  failing = true;
  auto ext = makeDemo();
  ext->handle().Tool("ping", "", RawJSON(), [](const RawJSON&) { return TextResult("pong"); });
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendToolCall("1", "ping", RawJSON()).ok());
  // The reader goes on while no thread can be made: frames it answers itself still go out.
  ASSERT_TRUE(ext->SendCommand("2", "nope", "").ok());
  auto noHandler = ext->ReadFrame();
  ASSERT_TRUE(noHandler.ok()) << noHandler.error().message;
  EXPECT_EQ(noHandler->id, "2");
  EXPECT_TRUE(ext->ReadAvailable(50ms).empty()) << "the tool task has no thread yet";
  failing = false;
  // The next task's start finds a thread again; the waiting task runs too, on a thread of its
  // own, so the two answers come in either order.
  ASSERT_TRUE(ext->SendToolCall("3", "ping", RawJSON()).ok());
  std::set<std::string> answered;
  for (int i = 0; i < 2; ++i) {
    auto reply = ext->ReadFrameOf("tool_result");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    answered.insert(reply->id);
  }
  EXPECT_EQ(answered, (std::set<std::string>{"1", "3"}));
  expectCleanEnd(*ext);
  EXPECT_TRUE(ext->handle().WaitForTasks(kTimeoutForTasks));
}

}  // namespace
}  // namespace kivext::runtest
