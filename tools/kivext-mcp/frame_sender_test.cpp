#include "frame_sender.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extproto/line_splitter.hpp"

namespace kivext_mcp {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// Far longer than any test takes on a loaded machine; only a fault makes a wait reach it.
constexpr auto kPatience = std::chrono::seconds(60);

// A pipe to an extension that reads as slowly as the test says: each write takes at most
// step bytes, and no more than the room left (none left: EAGAIN); every other write may find
// no room at all. While held, the writer thread's wait for room does not end, whatever the
// room; after that, such a wait ends once there is room.
class SlowPipe final : public FramePipe {
 public:
  explicit SlowPipe(std::size_t step, bool stallEveryOther = false)
      : step_(step), stallEveryOther_(stallEveryOther) {}

  ssize_t Write(const char* data, std::size_t size) override {
    std::lock_guard lock(mu_);
    ++writes_;
    if (stallEveryOther_ && writes_ % 2 == 0) {
      errno = EAGAIN;
      return -1;
    }
    const std::size_t n = std::min({size, step_, room_});
    if (n == 0) {
      errno = EAGAIN;
      return -1;
    }
    if (room_ != kNoLimit) room_ -= n;
    lines_.Feed(std::string_view(data, n));
    if (keep_) got_.append(data, n);
    taken_ += n;
    cv_.notify_all();
    return static_cast<ssize_t>(n);
  }
  bool AwaitRoom(int ms) override {
    std::unique_lock lock(mu_);
    waiting_ = true;
    cv_.notify_all();
    const bool room = cv_.wait_for(lock, milliseconds(ms), [this] { return !held_ && room_ > 0; });
    waiting_ = false;
    return room;
  }

  void SetRoom(std::size_t room) {
    std::lock_guard lock(mu_);
    room_ = room;
    cv_.notify_all();
  }
  void Hold(bool held) {
    std::lock_guard lock(mu_);
    held_ = held;
    cv_.notify_all();
  }
  // Waits until the writer thread waits for room.
  bool AwaitWaiter() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [this] { return waiting_; });
  }
  // Keeps no copy of the bytes: the lines are only counted and checked against want.
  void CheckOnly(std::function<bool(std::size_t, std::string_view)> want) {
    keep_ = false;
    want_ = std::move(want);
  }
  std::string got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::size_t taken() {
    std::lock_guard lock(mu_);
    return taken_;
  }
  std::size_t lines() {
    std::lock_guard lock(mu_);
    return lineCount_;
  }
  std::size_t wrongLines() {
    std::lock_guard lock(mu_);
    return wrongLines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const std::size_t step_;
  const bool stallEveryOther_;
  std::size_t room_ = kNoLimit;
  bool held_ = false;
  bool waiting_ = false;
  std::size_t writes_ = 0;
  bool keep_ = true;
  std::string got_;
  std::size_t taken_ = 0;
  std::size_t lineCount_ = 0;
  std::size_t wrongLines_ = 0;
  std::function<bool(std::size_t, std::string_view)> want_;
  extproto::LineSplitter lines_{[this](std::string_view line) {
                                  if (want_ && !want_(lineCount_, line)) ++wrongLines_;
                                  ++lineCount_;
                                },
                                [this](std::size_t) { ++wrongLines_; }, std::size_t{4} << 20};
};

FrameOut frame(std::size_t i, std::size_t bytes = 40) {
  std::string line = "{\"type\":\"tool_call\",\"id\":\"" + std::to_string(i) + "\",\"pad\":\"";
  line.append(bytes > line.size() + 2 ? bytes - line.size() - 2 : 0,
              'a' + static_cast<char>(i % 26));
  line += "\"}";
  return FrameOut{std::to_string(i), std::move(line), {}, {}};
}

template <class Pred>
bool eventually(Pred done) {
  const auto deadline = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

bool wakeReadable(const FrameSender& s) {
  pollfd p{s.wakeFd(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(milliseconds(kPatience).count())) == 1;
}

// While the writer thread is part-way through a chunk, a frame flushed meanwhile waits
// behind it, even when the pipe would take it at once.
TEST(FrameSenderTest, AFrameFlushedWhileTheThreadWritesWaitsItsTurn) {
  SlowPipe pipe(kNoLimit);
  pipe.SetRoom(10);
  pipe.Hold(true);
  FrameSender sender(pipe, milliseconds(kPatience));
  const FrameOut a = frame(1, 100), b = frame(2, 30);
  sender.Push(a);
  sender.Flush();  // 10 bytes go at once, the rest to the thread, which waits for room
  ASSERT_TRUE(pipe.AwaitWaiter());
  pipe.SetRoom(5);  // room the thread, still held, does not see
  sender.Push(b);
  sender.Flush();
  pipe.SetRoom(kNoLimit);
  pipe.Hold(false);
  ASSERT_TRUE(eventually([&] { return sender.queuedBytes() == 0; }));
  sender.Stop();
  EXPECT_EQ(pipe.got(), a.line + "\n" + b.line + "\n");
  EXPECT_TRUE(sender.TakeFailures().empty());
}

// A pipe that takes a few bytes at a time and often none: every frame arrives whole, once,
// in order, and the bytes counted as queued come down to none.
TEST(FrameSenderTest, ThroughAPipeThatTakesAFewBytesAtATimeFramesArriveWholeOnceInOrder) {
  struct Case {
    const char* name;
    std::size_t step;
    bool stall;
  };
  const Case cases[] = {{"ThreeBytes", 3, false},
                        {"ThreeBytesAndStalls", 3, true},
                        {"AFrameAndABitAndStalls", 57, true}};
  for (const auto& c : cases) {
    SlowPipe pipe(c.step, c.stall);
    FrameSender sender(pipe, milliseconds(kPatience));
    std::string want;
    std::size_t i = 0;
    for (int flush = 0; flush < 40; ++flush) {
      for (int k = 0; k <= flush % 4; ++k, ++i) {
        FrameOut f = frame(i, 20 + (i * 7) % 90);
        want += f.line + "\n";
        sender.Push(std::move(f));
      }
      sender.Flush();
      // Taken first: what the pipe takes meanwhile only makes fewer bytes queued.
      const std::size_t taken = pipe.taken();
      EXPECT_LE(sender.queuedBytes(), want.size() - taken) << c.name;
    }
    ASSERT_TRUE(eventually([&] { return sender.queuedBytes() == 0; }))
        << c.name << ": " << sender.queuedBytes() << " bytes still counted as queued";
    sender.Stop();
    EXPECT_EQ(pipe.got(), want) << c.name;
    EXPECT_TRUE(sender.TakeFailures().empty()) << c.name;
    EXPECT_FALSE(sender.cut()) << c.name;
  }
}

// A frame of which part went out and the rest never can leaves half a frame in the pipe: the
// sender is cut, that frame and every later one fail, and nothing more is written.
TEST(FrameSenderTest, AFrameCutAfterAPartialWriteMarksTheSenderCut) {
  struct Case {
    const char* name;
    std::size_t roomAtFlush;  // bytes the write made at once takes
    std::size_t roomLater;    // bytes the thread's write takes, once it waits; then no more
    int timeoutMs;            // when the thread waits, long enough to see the room given
  };
  const Case cases[] = {{"CutInTheDirectWrite", 5, 0, 50}, {"CutInTheThreadsWrite", 0, 50, 3000}};
  for (const auto& c : cases) {
    SlowPipe pipe(kNoLimit);
    pipe.SetRoom(c.roomAtFlush);
    FrameSender sender(pipe, milliseconds(c.timeoutMs));
    const FrameOut a = frame(1, 20), b = frame(2, 100), later = frame(3, 20);
    sender.Push(a);
    sender.Push(b);
    sender.Flush();
    if (c.roomLater > 0) {
      ASSERT_TRUE(pipe.AwaitWaiter()) << c.name;
      pipe.SetRoom(c.roomLater);
    }
    ASSERT_TRUE(wakeReadable(sender)) << c.name;
    auto failures = sender.TakeFailures();
    EXPECT_TRUE(sender.cut()) << c.name;
    ASSERT_FALSE(failures.empty()) << c.name;
    EXPECT_EQ(failures[0].second, "write to extension: it is not reading its input") << c.name;
    sender.Push(later);
    sender.Flush();
    pipe.SetRoom(kNoLimit);
    sender.Stop();
    for (const auto& [id, why] : sender.TakeFailures()) failures.emplace_back(id, why);
    std::vector<std::string> ids;
    for (const auto& f : failures) ids.push_back(f.first);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"})) << c.name;
    EXPECT_EQ(pipe.got().size(), c.roomAtFlush + c.roomLater) << c.name;
  }
}

// 100 MiB of frames through an extension that takes 64 KiB a write and stalls every other
// one, fed as the bridge feeds it (no more while 64 MiB wait): the bytes queued go down as
// they are written, so the feeding never stops for good, and every frame arrives in order.
TEST(FrameSenderTest, AHundredMiBThroughASlowExtensionNeverStopsTheFeed) {
  constexpr std::size_t kFrame = 64 * 1024;
  constexpr std::size_t kTotal = std::size_t{100} << 20;
  constexpr std::size_t kFrames = kTotal / kFrame;
  constexpr std::size_t kMaxQueued = std::size_t{64} << 20;
  SlowPipe pipe(64 * 1024, true);
  pipe.CheckOnly(
      [](std::size_t i, std::string_view line) { return line == frame(i, kFrame).line; });
  FrameSender sender(pipe, milliseconds(kPatience));
  for (std::size_t i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(eventually([&] { return sender.queuedBytes() < kMaxQueued; }))
        << "the feed stopped after " << i << " frames";
    sender.Push(frame(i, kFrame));
    sender.Flush();
  }
  ASSERT_TRUE(eventually([&] { return sender.queuedBytes() == 0; }));
  sender.Stop();
  EXPECT_EQ(pipe.lines(), kFrames);
  EXPECT_EQ(pipe.wrongLines(), 0u);
  EXPECT_TRUE(sender.TakeFailures().empty());
}

}  // namespace
}  // namespace kivext_mcp
