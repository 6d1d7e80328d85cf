// The one output path: encoding failures, whole lines under concurrency and through a
// misbehaving write seam, and a host that stopped reading.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "extension_peer.hpp"
#include "extproto/extproto.hpp"
#include "piped_handle.hpp"
#include "sys_io.hpp"

namespace kivext {
namespace {

using detail::ExtensionPeer;
using detail::PipedHandle;
using detail::ScopedSysIo;
using detail::SysIo;

// Sends frames through an extension handle whose output is a pipe, then compares the bytes at the
// other end with the lines expected. Faults come from write functions put into the process-wide
// seam with ScopedSysIo, so the runtime's own encode, lock and write path runs unchanged. The
// concurrent test gives each message a thread and frame number, which lets the receiver match
// every line to the text that was sent. The fakes count calls in globals, so a test that checks a
// count resets it first.
const char kNotifyM[] = "{\"type\":\"notify\",\"level\":\"info\",\"message\":\"m\"}\n";

// Schema is passed as raw JSON text, so malformed text here is what makes Encode fail.
extproto::RegisterToolFromExt toolWithSchema(const char* schema) {
  extproto::RegisterToolFromExt f;
  f.Type = "register_tool";
  f.Name = "t";
  f.Schema = RawJSON{schema};
  return f;
}

TEST(Send, FrameThatCannotBeEncodedWritesNothingAndTheNextOneGoesOut) {
  PipedHandle h;
  // The object stops after its key, so encoding fails before a line exists and the pipe stays
  // empty.
  const Status s = ExtensionPeer::send(h.ext(), toolWithSchema("{\"type\":"));
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(h.readOut(), "");

  h.ext().Notify("info", "m");
  EXPECT_EQ(h.readOut(), kNotifyM);
}

TEST(Send, FrameThatCannotBeEncodedNeverWaitsForTheWriteLock) {
  PipedHandle h;
  std::unique_lock held(ExtensionPeer::writeLock(h.ext()));
  // launch::async forces a second thread. A deferred task would never report ready, and this
  // thread keeps the lock throughout.
  auto done = std::async(std::launch::async, [&] {
    return ExtensionPeer::send(h.ext(), toolWithSchema("[1] [2]")).ok();
  });
  // Generous: only a send that waits for the held lock misses it.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(done.get());
}

// Write seam fakes. Plain functions, since the seam holds function pointers.
ssize_t writeThreeBytes(int fd, const void* buf, std::size_t n) {
  // The 47 bytes of kNotifyM take 16 calls this way: fifteen of three bytes and one of two.
  return ::write(fd, buf, std::min<std::size_t>(n, 3));
}
ssize_t writeUpTo1000Bytes(int fd, const void* buf, std::size_t n) {
  return ::write(fd, buf, std::min<std::size_t>(n, 1000));
}
std::atomic<int> interruptCalls{0};
ssize_t interruptEveryOtherCall(int fd, const void* buf, std::size_t n) {
  // Even counts fail and odd ones write, so two calls are needed for every three bytes of
  // progress. The count is atomic because the seam serves all threads.
  if (interruptCalls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return writeThreeBytes(fd, buf, n);
}
std::atomic<int> writeCalls{0};
std::atomic<bool> breakNextWrite{false};
ssize_t brokenPipeOnce(int fd, const void* buf, std::size_t n) {
  ++writeCalls;
  // exchange reads and clears the flag in one step, so one armed failure hits exactly one write
  // and later calls reach the real pipe.
  if (breakNextWrite.exchange(false)) {
    errno = EPIPE;
    return -1;
  }
  return ::write(fd, buf, n);
}

struct SeamCase {
  const char* name;
  // Taking the type from the seam's own member lets a row's function go straight into SysIo.
  decltype(SysIo::write) write;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name when it prints the
// parameter.
void PrintTo(const SeamCase& c, std::ostream* os) {
  *os << c.name;
}

class SendThroughSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(SendThroughSeam, LinesArriveWhole) {
  PipedHandle h;
  // Declared after the handle, so the real functions are back before the handle is destroyed.
  ScopedSysIo seam(SysIo{&::read, GetParam().write});
  h.ext().Notify("info", "m");
  EXPECT_TRUE(h.ext().RenderPanel("p", "T", {"a"}, "").ok());
  EXPECT_EQ(h.readOut(), std::string(kNotifyM) +
                             R"({"type":"panel_render","panel_id":"p","title":"T","lines":["a"]})"
                             "\n");
}

INSTANTIATE_TEST_SUITE_P(Writes, SendThroughSeam,
                         ::testing::Values(SeamCase{"ThreeBytesAtATime", &writeThreeBytes},
                                           SeamCase{"InterruptedEveryOtherCall",
                                                    &interruptEveryOtherCall}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Send, BrokenPipeIsReturnedNotRetriedAndTheNextFrameIsTriedAsUsual) {
  PipedHandle h;
  ScopedSysIo seam(SysIo{&::read, &brokenPipeOnce});
  writeCalls = 0;
  breakNextWrite = true;
  const Status s = h.ext().RenderPanel("p", "T", {}, "");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "write: Broken pipe");
  // EPIPE is neither an interruption nor a full pipe, so writeAll returns on the first call. A
  // second call would mean a retry.
  EXPECT_EQ(writeCalls.load(), 1);

  h.ext().Notify("info", "m");
  EXPECT_EQ(h.readOut(), kNotifyM);
}

TEST(SendDeathTest, ClosedOutputIsAFailedWriteNotADeadProcess) {
  // This style runs the test binary again for the child, so threads left in the parent cannot
  // disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Death by SIGPIPE is not an exit with code 0, so the test passes only if the process survives
  // and the error text matches.
  EXPECT_EXIT(
      {
        // The default action kills; creating a handle must take that risk away.
        std::signal(SIGPIPE, SIG_DFL);
        PipedHandle h;
        h.closeReaders();
        const Status s = h.ext().RenderPanel("p", "T", {}, "");
        h.ext().Notify("info", "dropped");
        h.ext().Logf("ignored %v", "too");
        std::_Exit(!s.ok() && s.error().message == "write: Broken pipe" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Many threads sending at once, with lines longer than the pipe's atomic write size, so only
// the write lock keeps them apart.
constexpr int kThreads = 16;
constexpr int kFramesPerThread = 500;

std::string messageFor(int thread, int frame, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> length(PIPE_BUF + 1, 3 * PIPE_BUF);
  // Bytes that the encoder escapes, so a frame's line differs from its text.
  std::string filler = "a<\n\"&b";
  // The prefix identifies the frame: thread 3, frame 26 starts "3:26:", which the receiving side
  // parses back into indexes.
  std::string m = std::to_string(thread) + ":" + std::to_string(frame) + ":";
  const std::size_t want = length(rng);
  while (m.size() < want) m += filler[m.size() % filler.size()];
  return m;
}

// Lines of a render long enough to be written in pieces under the write lock, sent now and
// then among the short frames.
const std::vector<std::string>& longLines() {
  // A function-local static is initialised once even when several senders arrive together, and all
  // of them then share the same strings.
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 40; ++i) out.push_back(std::to_string(i) + std::string(4000, "<x&"[i % 3]));
    return out;
  }();
  return lines;
}
const std::vector<std::string> kNoLines;
bool sendsLongRender(int frame) {
  // Only frames with i % 3 == 1 are renders, so both conditions meet at 1, 76, 151 and so on up to
  // 451: seven long renders per thread. Frame 26 passes this check but is sent as a notify.
  return frame % 25 == 1;
}

class ConcurrentSend : public ::testing::TestWithParam<SeamCase> {};

TEST_P(ConcurrentSend, EveryLineIsExactlyOneWholeFrame) {
  PipedHandle h;
  ScopedSysIo seam(SysIo{&::read, GetParam().write});
  // Filled before any sender starts and only read afterwards, so the threads share it without a
  // lock.
  std::vector<std::vector<std::string>> sent(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    std::mt19937 rng(static_cast<unsigned>(t));
    for (int i = 0; i < kFramesPerThread; ++i) sent[t].push_back(messageFor(t, i, rng));
  }

  // The reader thread treats any error but EINTR as the end, so its reads have to wait for data
  // rather than fail on an empty pipe.
  h.blockOutReads();
  std::string received;
  // Reading must run alongside the senders: the frames far exceed what a pipe holds, and undrained
  // writes would block the joins below.
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(h.outReadEnd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kFramesPerThread; ++i) {
        const std::string& m = sent[t][i];
        // Mixes two public calls with a direct send, so different entry points compete for the
        // same lock.
        switch (i % 3) {
          case 0:
            h.ext().Notify("info", m);
            break;
          case 1:
            (void)h.ext().RenderPanel("p", m, sendsLongRender(i) ? longLines() : kNoLines, "");
            break;
          default: {
            extproto::NotifyFromExt f;
            f.Type = "notify";
            f.Level = "info";
            f.Message = m;
            (void)ExtensionPeer::send(h.ext(), f);
          }
        }
      }
    });
  }
  for (std::thread& s : senders) s.join();
  // Closing after the senders are joined cuts no frame short, and it gives the reader its end of
  // input. Once the reader is joined, received needs no lock.
  h.closeOutWriteEnd();
  reader.join();

  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kFramesPerThread, 0));
  std::size_t lines = 0;
  std::size_t begin = 0;
  ASSERT_FALSE(received.empty());
  ASSERT_EQ(received.back(), '\n');
  while (begin < received.size()) {
    // A newline is always found, because the last byte was checked above. Newlines inside messages
    // are escaped, so a raw one only ends a frame.
    const std::size_t end = received.find('\n', begin);
    const std::string_view line(received.data() + begin, end - begin);
    begin = end + 1;
    ++lines;
    // Decodes the common part first to learn the type, then the same line again as the full
    // record.
    auto frame = extproto::Decode<extproto::Frame>(line);
    ASSERT_TRUE(frame.ok()) << frame.error().message;
    std::string text;
    if (frame->Type == "notify") {
      auto n = extproto::Decode<extproto::NotifyFromExt>(line);
      ASSERT_TRUE(n.ok()) << n.error().message;
      text = n->Message;
    } else {
      ASSERT_EQ(frame->Type, "panel_render");
      auto r = extproto::Decode<extproto::PanelRenderFromExt>(line);
      ASSERT_TRUE(r.ok()) << r.error().message;
      text = r->Title;
      const int i = std::atoi(text.c_str() + text.find(':') + 1);
      EXPECT_EQ(r->Lines, sendsLongRender(i) ? longLines() : kNoLines) << text.substr(0, 20);
    }
    const int t = std::atoi(text.c_str());
    // atoi stops at the second colon, so "3:26:" gives 26. The range check below must come before
    // these numbers index sent and seen.
    const int i = std::atoi(text.c_str() + text.find(':') + 1);
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kFramesPerThread) << text.substr(0, 20);
    EXPECT_EQ(text, sent[t][i]);
    ++seen[t][i];
  }
  EXPECT_EQ(lines, std::size_t{kThreads * kFramesPerThread});
  for (int t = 0; t < kThreads; ++t) {
    // The total alone could hide one lost frame behind one duplicate; a count per frame cannot.
    for (int i = 0; i < kFramesPerThread; ++i) EXPECT_EQ(seen[t][i], 1) << t << ":" << i;
  }
}

// Short writes split each long line over many calls, leaving gaps where another thread's bytes
// would land without the lock.
INSTANTIATE_TEST_SUITE_P(Writes, ConcurrentSend,
                         ::testing::Values(SeamCase{"RealPipe", &::write},
                                           SeamCase{"ShortWrites", &writeUpTo1000Bytes}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext
