// Run over a doctored read/write seam: short writes and EINTR leave every frame whole, and a
// failed write (EPIPE) costs only its own frame, except hello, which ends Run at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>
#include <kivext/testing.hpp>

#include "run_test_util.hpp"
#include "sys_io.hpp"

namespace kivext::runtest {
namespace {

using detail::ScopedSysIo;
using detail::SysIo;

// The fakes are plain functions, so their state is global; only the thread running Run and
// its tasks go through the seam (the harness uses the system calls directly).
std::atomic<int> reads{0};
std::atomic<int> writes{0};
const char* failPrefix = "";  // writes of bytes starting with this fail with EPIPE

// The count goes up before the call, so a test can tell that no read was even attempted, not just
// that none returned data.
ssize_t countedRead(int fd, void* buf, std::size_t n) {
  ++reads;
  return ::read(fd, buf, n);
}
ssize_t interruptedRead(int fd, void* buf, std::size_t n) {
  // Odd-numbered calls fail, the first included, so a caller that retries succeeds at once: call 1
  // gives EINTR, call 2 reads, call 3 gives EINTR again. This relies on SetUp putting the counter
  // back to 0.
  if (++reads % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::read(fd, buf, n);
}
ssize_t shortWrite(int fd, const void* buf, std::size_t n) {
  ++writes;
  // Passes on at most 5 bytes and returns the true count, so a 12-byte buffer needs three calls of
  // 5, 5 and 2 bytes. The caller has to continue from where the last write stopped.
  return ::write(fd, buf, n < 5 ? n : 5);
}
ssize_t interruptedWrite(int fd, const void* buf, std::size_t n) {
  if (++writes % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, buf, n);
}
ssize_t brokenPipeFor(int fd, const void* buf, std::size_t n) {
  ++writes;
  // The prefix is compared with the buffer of this one call, so a frame is caught only when a
  // write begins at its first byte. A caught write still counts in writes but puts nothing on the
  // descriptor.
  if (std::string_view(static_cast<const char*>(buf), n).starts_with(failPrefix)) {
    errno = EPIPE;
    return -1;
  }
  return ::write(fd, buf, n);
}

class RunSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    reads = 0;
    writes = 0;
    // JSON frames start with a brace, so this prefix matches none of them until a test picks its
    // own. The pointer is not atomic, so tests change it before Start.
    failPrefix = "\x01";
    ext = makeDemo();
    ext->handle().Command("c", "cmd", [](const std::string& a) { return Errorf("got %s", a); });
    ext->handle().Tool("t", "", RawJSON("{}"), [](const RawJSON&) { return TextResult("ok"); });
  }
  // Ends the run and waits for its tasks, so the seam is restored only once nobody uses it.
  void TearDown() override {
    ext->CloseInput();
    (void)ext->Wait();
    // Tasks may outlive Run and still write their replies, so waiting for Run alone would not be
    // enough before the seam is taken away.
    EXPECT_TRUE(ext->handle().WaitForTasks(5s));
    seam.reset();
  }
  // Has to be called before Start, or hello could still go through the real system calls.
  void useSeam(SysIo io) { seam.emplace(io); }

  std::unique_ptr<InProcessExtension> ext;
  // Members are destroyed in reverse order, which would drop the seam before ext; the explicit
  // reset in TearDown puts it after the end of the run instead.
  std::optional<ScopedSysIo> seam;
};

struct SeamCase {
  const char* name;
  SysIo io;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the function pointers.
void PrintTo(const SeamCase& c, std::ostream* os) {
  *os << c.name;
}

class WholeFrames : public RunSeam, public ::testing::WithParamInterface<SeamCase> {};

TEST_P(WholeFrames, ReachTheHostDespiteTheSeam) {
  useSeam(GetParam().io);
  ext->Start();
  EXPECT_EQ(nextLine(*ext), kHello);
  EXPECT_EQ(nextLine(*ext), R"({"type":"register_command","name":"c","description":"cmd"})");
  EXPECT_EQ(nextLine(*ext), R"({"type":"register_tool","name":"t","schema":{}})");
  EXPECT_EQ(nextLine(*ext), kReady);
  // The long argument comes back in the reply, which then takes many five-byte writes; a lost or
  // repeated piece would break the exact comparison below.
  ASSERT_TRUE(ext->SendCommand("1", "c", "a long enough argument text").ok());
  EXPECT_EQ(
      nextLine(*ext),
      R"({"type":"command_response","id":"1","action":"noop","error":"got a long enough argument text"})");
  ASSERT_TRUE(ext->SendLine("{}").ok());
  EXPECT_EQ(nextDiagnostic(*ext), R"([demo] unknown frame type "")");
  ASSERT_TRUE(ext->SendShutdown().ok());
  EXPECT_EQ(nextLine(*ext), R"({"type":"shutdown_ack"})");
  // There are two results here: the outer one says whether the wait succeeded, the inner one is
  // what Run returned.
  auto st = ext->Wait();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->ok());
}

// Each case replaces one direction and keeps the real system call for the other, so a failure
// points at one kind of disturbance.
INSTANTIATE_TEST_SUITE_P(
    Run, WholeFrames,
    ::testing::Values(SeamCase{"ShortWrites", {&::read, &shortWrite}},
                      SeamCase{"InterruptedWrites", {&::read, &interruptedWrite}},
                      SeamCase{"InterruptedReads", {&interruptedRead, &::write}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RunSeam, FailedHelloEndsRunBeforeReadingAnything) {
  failPrefix = R"({"type":"hello")";
  useSeam({&countedRead, &brokenPipeFor});
  // This line is already waiting in the input when Run starts, yet reads has to stay 0: the failed
  // hello ends Run before it looks at the input.
  ASSERT_TRUE(ext->SendCommand("1", "c", "").ok());
  ext->Start();
  auto st = ext->Wait();
  ASSERT_TRUE(st.ok()) << st.error().message;
  ASSERT_FALSE(st->ok());
  EXPECT_NE(st->error().message.find(std::strerror(EPIPE)), std::string::npos)
      << st->error().message;
  EXPECT_EQ(reads.load(), 0);
  // The one write counted is the failed attempt at hello itself, so it was neither retried nor
  // followed by a registration or ready.
  EXPECT_EQ(writes.load(), 1) << "nothing after hello is sent";
  EXPECT_TRUE(ext->ReadAvailable(50ms).empty());
}

TEST_F(RunSeam, FailedRegistrationSkipsOnlyThatFrame) {
  failPrefix = R"({"type":"register_command")";
  useSeam({&::read, &brokenPipeFor});
  ext->Start();
  EXPECT_EQ(nextLine(*ext), kHello);
  EXPECT_EQ(nextLine(*ext), R"({"type":"register_tool","name":"t","schema":{}})");
  EXPECT_EQ(nextLine(*ext), kReady);
  // Only the announcement was lost; the handler is still registered and answers as usual.
  ASSERT_TRUE(ext->SendCommand("1", "c", "x").ok());
  EXPECT_EQ(nextLine(*ext),
            R"({"type":"command_response","id":"1","action":"noop","error":"got x"})");
}

TEST_F(RunSeam, FailedReplyCostsOnlyThatReply) {
  failPrefix = R"({"type":"tool_result")";
  useSeam({&::read, &brokenPipeFor});
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendToolCall("1", "t", RawJSON("{}")).ok());
  ASSERT_TRUE(ext->SendToolCall("2", "nope", RawJSON("{}")).ok());  // no-handler reply fails too
  ASSERT_TRUE(ext->SendCommand("3", "c", "y").ok());
  EXPECT_EQ(nextLine(*ext),
            R"({"type":"command_response","id":"3","action":"noop","error":"got y"})");
  // The first tool call runs as a task and may still be on its way to its failing write, so the
  // check for silence has to wait for it.
  ASSERT_TRUE(ext->handle().WaitForTasks(5s));
  EXPECT_TRUE(ext->ReadAvailable(50ms).empty());
}

TEST_F(RunSeam, FailedShutdownAckStillEndsWithSuccess) {
  failPrefix = R"({"type":"shutdown_ack")";
  useSeam({&::read, &brokenPipeFor});
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendShutdown().ok());
  // The host asked for the end, so losing the acknowledgement does not turn the result of Run into
  // a failure.
  auto st = ext->Wait();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->ok());
  EXPECT_TRUE(ext->ReadAvailable(50ms).empty());
}

// The reply held back when the input ends, written slowly: the end of the reading writes it,
// or waits for the held replies' writer that has begun to, before Run returns. Were it left
// to that writer alone, the end of the program could take the output for good first, and the
// reply would never go out. Its write is held up for long enough that a Run returning
// without it shows.
constexpr const char* kFirstReply = R"({"type":"tool_result","id":"1")";
std::atomic<bool> releaseFirstReply{false};
std::atomic<bool> firstReplyWritten{false};
std::atomic<std::thread::id> firstReplyWriter{};
std::atomic<std::thread::id> firstHandler{};
std::mutex blockMu;
std::condition_variable blockCv;
bool unblocked = false;

ssize_t slowFirstReply(int fd, const void* buf, std::size_t n) {
  if (!std::string_view(static_cast<const char*>(buf), n).starts_with(kFirstReply)) {
    return ::write(fd, buf, n);
  }
  firstReplyWriter = std::this_thread::get_id();
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (!releaseFirstReply.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  const ssize_t written = ::write(fd, buf, n);
  firstReplyWritten = true;
  return written;
}

TEST(RunSeamEnd, ARepliesHeldWhenTheInputEndsIsWrittenBeforeRunReturns) {
  const ScopedSysIo seam({&::read, &slowFirstReply});
  // The reply is held only when its handler ends before the watch takes the reading over
  // (0.1 ms); on a loaded machine it may not, and then its own thread writes it: try again.
  for (int attempt = 1;; ++attempt) {
    releaseFirstReply = false;
    firstReplyWritten = false;
    firstReplyWriter = std::thread::id();
    firstHandler = std::thread::id();
    unblocked = false;
    auto ext = makeDemo();
    ASSERT_NE(ext, nullptr);
    ext->handle().Tool("first", "", RawJSON("{}"), [](const RawJSON&) {
      firstHandler = std::this_thread::get_id();
      return TextResult("ok");
    });
    ext->handle().Command("block", "", [](const std::string&) {
      std::unique_lock lock(blockMu);
      blockCv.wait(lock, [] { return unblocked; });
      return Noop();
    });
    ext->handle().Tool("t", "", RawJSON("{}"), [](const RawJSON&) { return TextResult("ok"); });
    // A request first, so that a pool thread is idle to take the reading; then three lines
    // in one write, read at once: the first reply waits for the lines behind it, and the
    // reader's next handler blocks, so the watch takes the reading, and the hold, over.
    startPastReady(*ext);
    ASSERT_TRUE(ext->SendToolCall("0", "t", RawJSON("{}")).ok());
    ASSERT_TRUE(ext->ReadFrameOf("tool_result", "0", 30s).ok());
    ASSERT_TRUE(ext->SendBytes(R"({"type":"tool_call","id":"1","name":"first","args":{}})"
                               "\n"
                               R"({"type":"command_invoked","id":"2","name":"block"})"
                               "\n"
                               R"({"type":"tool_call","id":"3","name":"t","args":{}})"
                               "\n")
                    .ok());
    ext->CloseInput();
    auto st = ext->Wait(30s);
    const bool writtenWhenRunReturned = firstReplyWritten.load();
    releaseFirstReply = true;
    {
      std::lock_guard lock(blockMu);
      unblocked = true;
    }
    blockCv.notify_all();
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_TRUE(st->ok());
    EXPECT_TRUE(ext->ReadFrameOf("tool_result", "1", 30s).ok());
    EXPECT_TRUE(ext->handle().WaitForTasks(30s));
    if (firstReplyWriter.load() != firstHandler.load()) {
      EXPECT_TRUE(writtenWhenRunReturned) << "the reply held went out after Run returned";
      return;
    }
    if (attempt == 5) GTEST_SKIP() << "the reply was never held in " << attempt << " tries";
  }
}

}  // namespace
}  // namespace kivext::runtest
