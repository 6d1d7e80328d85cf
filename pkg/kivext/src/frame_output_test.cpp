// The output's hold: replies of the reading thread wait and go out together, in order with
// everything else, and never longer than the bounds allow.
#include "frame_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "sys_io.hpp"

namespace kivext::detail {
namespace {

using namespace std::chrono_literals;

std::atomic<int> writes{0};
ssize_t countedWrite(int fd, const void* buf, std::size_t n) {
  ++writes;
  return ::write(fd, buf, n);
}

// Runs f on another thread and waits for it.
void onOtherThread(const std::function<void()>& f) {
  std::thread(f).join();
}

// A FrameOutput on a pipe whose read end the test drains without blocking, with its writes
// counted.
class FrameOutputTest : public ::testing::Test {
 protected:
  FrameOutputTest() : seam_(SysIo{&::read, &countedWrite}) { writes = 0; }

  // Returns what reached the pipe since the last call.
  std::string written() {
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(pipe_.fds[0], buf, sizeof buf)) > 0)
      all.append(buf, static_cast<std::size_t>(n));
    return all;
  }

  // Made before the output that writes to it.
  struct Pipe {
    Pipe() {
      if (::pipe(fds) != 0) std::abort();
      fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    }
    ~Pipe() {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    int fds[2];
  };

  Pipe pipe_;
  ScopedSysIo seam_;
  // No hold ends by age but where a test says so, however slow the machine.
  FrameOutput out_{pipe_.fds[1], std::chrono::hours(1)};
};

TEST_F(FrameOutputTest, RepliesGoOutAtOnceWhenNotOnHold) {
  out_.WriteReply("r1\n");
  EXPECT_EQ(written(), "r1\n");
  out_.Hold();
  out_.Release();
  out_.WriteReply("r2\n");
  EXPECT_EQ(written(), "r2\n");
}

TEST_F(FrameOutputTest, RepliesOnHoldGoOutInOneWriteOnRelease) {
  out_.Hold();
  out_.WriteReply("r1\n");
  out_.WriteReply("r2\n");
  out_.WriteReply("r3\n");
  EXPECT_EQ(written(), "");
  out_.Release();
  EXPECT_EQ(written(), "r1\nr2\nr3\n");
  EXPECT_EQ(writes.load(), 1);
}

// Whatever goes out while replies wait goes out after them, so the host sees the frames in
// the order they were sent.
struct AfterHeldCase {
  const char* name;
  std::function<void(FrameOutput&)> send;
  std::string expected;
};

const std::string kLongLine = std::string(FrameOutput::kMaxHeldBytes, 'x') + "\n";

class AfterHeld : public FrameOutputTest, public ::testing::WithParamInterface<AfterHeldCase> {};

TEST_P(AfterHeld, GoesOutAfterTheRepliesWaiting) {
  out_.Hold();
  out_.WriteReply("r1\n");
  GetParam().send(out_);
  EXPECT_EQ(written(), GetParam().expected);
  out_.Release();
  EXPECT_EQ(written(), "");
}

const AfterHeldCase kAfterHeldCases[] = {
    {"frame", [](FrameOutput& o) { EXPECT_TRUE(o.Write("render\n").ok()); }, "r1\nrender\n"},
    {"frame_longer_than_the_buffer", [](FrameOutput& o) { EXPECT_TRUE(o.Write(kLongLine).ok()); },
     "r1\n" + kLongLine},
    {"frame_in_pieces",
     [](FrameOutput& o) {
       EXPECT_TRUE(o.WriteInPieces([](auto put) {
                      if (Status st = put("pie"); !st.ok()) return st;
                      return put("ces\n");
                    }).ok());
     },
     "r1\npieces\n"},
    {"reply_of_another_thread",
     [](FrameOutput& o) { onOtherThread([&] { o.WriteReply("other\n"); }); }, "r1\nother\n"},
    {"reply_longer_than_the_buffer", [](FrameOutput& o) { o.WriteReply(kLongLine); },
     "r1\n" + kLongLine},
};

INSTANTIATE_TEST_SUITE_P(Kinds, AfterHeld, ::testing::ValuesIn(kAfterHeldCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(FrameOutputTest, HeldRepliesGoOutOnceTheyFillTheBuffer) {
  out_.Hold();
  const std::string reply = std::string(99, 'r') + "\n";
  std::size_t sent = 0;
  while (sent + reply.size() <= FrameOutput::kMaxHeldBytes) {
    out_.WriteReply(reply);
    sent += reply.size();
  }
  EXPECT_EQ(written(), "") << "the buffer is not full yet";
  out_.WriteReply(reply);
  EXPECT_EQ(written().size(), sent) << "the reply that does not fit waits alone";
  out_.Release();
  EXPECT_EQ(written(), reply);
}

TEST_F(FrameOutputTest, HeldRepliesGoOutOnceTheOldestHasWaitedTooLong) {
  FrameOutput soon(pipe_.fds[1], 1ms);
  soon.Hold();
  soon.WriteReply("r1\n");
  std::this_thread::sleep_for(2ms);
  soon.WriteReply("r2\n");
  EXPECT_EQ(written(), "r1\nr2\n");
}

TEST_F(FrameOutputTest, TheWatchSeesHowOldTheHeldRepliesAreAndNeverWrites) {
  out_.Hold();
  EXPECT_FALSE(out_.HeldOlderThan(0s)) << "nothing held";
  out_.WriteReply("r1\n");
  EXPECT_FALSE(out_.HeldOlderThan(1h));
  EXPECT_TRUE(out_.HeldOlderThan(0s));
  EXPECT_TRUE(out_.TakeHoldAway());
  EXPECT_EQ(written(), "") << "the watch leaves the write to a thread that may wait";
  out_.WriteReply("r2\n");
  EXPECT_EQ(written(), "r1\nr2\n") << "with the hold taken away, replies go out at once";
  EXPECT_FALSE(out_.TakeHoldAway());
}

TEST_F(FrameOutputTest, WriteHeldKeepsTheHold) {
  out_.Hold();
  out_.WriteReply("r1\n");
  out_.WriteHeld();
  EXPECT_EQ(written(), "r1\n");
  out_.WriteReply("r2\n");
  EXPECT_EQ(written(), "");
  out_.Release();
  EXPECT_EQ(written(), "r2\n");
}

TEST_F(FrameOutputTest, ReleaseLeavesTheHoldOfAnotherThread) {
  out_.Hold();
  out_.WriteReply("r1\n");
  onOtherThread([&] {
    EXPECT_FALSE(out_.OnHoldForThisThread());
    out_.Release();
  });
  EXPECT_EQ(written(), "") << "what waits is the holder's to write";
  EXPECT_TRUE(out_.OnHoldForThisThread());
  out_.WriteReply("r2\n");
  out_.Release();
  EXPECT_EQ(written(), "r1\nr2\n");
  EXPECT_FALSE(out_.OnHoldForThisThread());
}

// The watch takes the hold away just as the holder's reply has passed its look at the holder
// and is about to be held: the reply must still go out, written by its own thread, since the
// watch may have looked for held replies before there were any.
TEST_F(FrameOutputTest, AReplyHeldAsTheHoldIsTakenAwayIsWrittenByItsOwnThread) {
  out_.Hold();
  bool tookAway = true;
  out_.SetHookBeforeStampForTests([&] { tookAway = out_.TakeHoldAway(); });
  out_.WriteReply("r1\n");
  out_.SetHookBeforeStampForTests(nullptr);
  EXPECT_FALSE(tookAway) << "nothing was held yet when the watch looked";
  EXPECT_EQ(written(), "r1\n");
}

// The end of the program tells a host draining a long frame from one that stopped reading by
// the bytes written, so a long frame must be counted as it goes, not once it is all out.
TEST_F(FrameOutputTest, CountsTheBytesOfAFrameAsTheyGoOut) {
  const std::string frame(200000, 'x');
  std::uint64_t seenMidway = 0;
  std::size_t total = 0;
  std::thread reader([&] {
    // A page at a time, so that the count is looked at with at most a pipe's worth more out.
    char page[4096];
    std::size_t got = 0;
    while (got < frame.size() + 1) {
      const ssize_t n = ::read(pipe_.fds[0], page, sizeof page);
      if (n <= 0) {
        std::this_thread::yield();
        continue;
      }
      const bool halfway = got < frame.size() / 2;
      got += static_cast<std::size_t>(n);
      if (halfway && got >= frame.size() / 2) seenMidway = out_.BytesWritten();
    }
    total = got;
  });
  EXPECT_TRUE(out_.Write(frame + "\n").ok());
  reader.join();
  EXPECT_EQ(total, frame.size() + 1);
  EXPECT_GT(seenMidway, 0u) << "not counted while the frame went out";
  EXPECT_LT(seenMidway, frame.size()) << "counted only once the whole frame was out";
  EXPECT_EQ(out_.BytesWritten(), frame.size() + 1);
}

// Another protocol on the output: frames go through its transform, held ones as they are
// held; bytes already in that protocol go past it; a held reply it lets nothing of out leaves
// nothing held, so that the watch is not sent for it and the end does not wait for it.
class Upper final : public FrameOutput::Transform {
 public:
  void Take(std::string_view bytes, std::string& out) override {
    if (bytes.starts_with("drop")) return;
    for (char c : bytes) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
};

TEST_F(FrameOutputTest, ATransformSeesFramesAndNotWhatIsInItsProtocolAlready) {
  Upper upper;
  out_.SetTransform(&upper);
  out_.WriteReply("a1\n");
  out_.WriteReply("b1\n", FrameOutput::Form::kOut);
  EXPECT_EQ(written(), "A1\nb1\n");
  out_.Hold();
  out_.WriteReply("drop this\n");
  EXPECT_FALSE(out_.HeldOlderThan(FrameOutput::Clock::duration::zero()));
  EXPECT_FALSE(out_.HeldRepliesUnwritten());
  out_.WriteReply("a2\n");
  out_.WriteReply("b2\n", FrameOutput::Form::kOut);
  EXPECT_TRUE(out_.HeldRepliesUnwritten());
  EXPECT_EQ(written(), "");
  out_.Release();
  EXPECT_EQ(written(), "A2\nb2\n");
  EXPECT_EQ(writes.load(), 3);
}

TEST_F(FrameOutputTest, ClosedForExitOnlyWhileNoFrameIsBeingWritten) {
  bool closedDuringPieces = true;
  EXPECT_TRUE(out_.WriteInPieces([&](auto put) {
                    closedDuringPieces = false;
                    onOtherThread([&] { closedDuringPieces = out_.TryCloseForExit(); });
                    return put("frame\n");
                  })
                  .ok());
  EXPECT_FALSE(closedDuringPieces) << "a frame was being written";
  EXPECT_EQ(written(), "frame\n");
  // Closed for good: the lock stays taken, so no later frame can begin.
  ASSERT_TRUE(out_.TryCloseForExit());
  onOtherThread([&] { EXPECT_FALSE(out_.TryCloseForExit()); });
  out_.LockForTests().unlock();  // this test's own end, which a process never has
}

}  // namespace
}  // namespace kivext::detail
