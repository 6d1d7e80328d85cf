// The whole-line write over the file-descriptor seam.
#include "sys_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kivext::detail {
namespace {

// Checks writeAll and readSome against real pipes, with fake write functions in the seam where a
// failure or a partial write has to be forced. The fakes share this call counter, which the
// fixture resets before each test, so a test can tell a retry from a single attempt. The last two
// tests use plain pipes and the real functions.
std::atomic<int> calls{0};

ssize_t oneByteThenInterrupted(int fd, const void* buf, std::size_t n) {
  // The first call writes a byte and the second is interrupted, so the 13 bytes of "a whole
  // line\n" take 25 calls.
  if (calls++ % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, buf, std::min<std::size_t>(n, 1));
}
ssize_t refuses(int, const void*, std::size_t) {
  ++calls;
  // ENOSPC is neither retried nor waited on, so writeAll gives up at once.
  errno = ENOSPC;
  return -1;
}
ssize_t takesNothing(int, const void*, std::size_t) {
  ++calls;
  return 0;
}

// What the counter of bytes written held at each call of the seam, which writes one byte.
std::atomic<std::uint64_t>* watched = nullptr;
std::vector<std::uint64_t> seenAtCalls;
ssize_t oneByteWatched(int fd, const void* buf, std::size_t n) {
  seenAtCalls.push_back(watched->load());
  return ::write(fd, buf, std::min<std::size_t>(n, 1));
}

class Pipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    // The write end stays open during a test, so a blocking read would hang once the pipe is
    // empty. Here it fails with EAGAIN, which ends readAll.
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    calls = 0;
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string readAll() {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }
  // TearDown runs even if SetUp fails, and closing -1 is then a harmless error.
  int fds_[2] = {-1, -1};
};

TEST_F(Pipe, PartialAndInterruptedWritesAreContinuedToTheEnd) {
  ScopedSysIo seam(SysIo{&::read, &oneByteThenInterrupted});
  ASSERT_TRUE(writeAll(fds_[1], "a whole line\n").ok());
  EXPECT_EQ(readAll(), "a whole line\n");
}

TEST_F(Pipe, EmptyBytesNeedNoWrite) {
  ScopedSysIo seam(SysIo{&::read, &refuses});
  EXPECT_TRUE(writeAll(fds_[1], "").ok());
  // With nothing left to write the loop is never entered, so even a seam that always fails is not
  // reached.
  EXPECT_EQ(calls.load(), 0);
}

struct FailureCase {
  const char* name;
  decltype(SysIo::write) write;
  std::string want;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds parameters to the Pipe fixture, keeping its descriptors and its counter reset.
class WriteFailure : public Pipe, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriteFailure, IsReturnedOnceWithItsTextAndNotRetried) {
  ScopedSysIo seam(SysIo{&::read, GetParam().write});
  const Status s = writeAll(fds_[1], "line\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, GetParam().want);
  EXPECT_EQ(s.error().code, kivext::ErrorCode::kIO);
  EXPECT_EQ(calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailure,
    ::testing::Values(FailureCase{"SystemError", &refuses, "write: No space left on device"},
                      FailureCase{"NoProgress", &takesNothing, "write: no bytes written"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WriteAll, ClosedDescriptorGivesTheSystemText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  // Both ends are closed, so the real write fails with EBADF.
  const Status s = writeAll(fds[1], "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "write: Bad file descriptor");
}

// A descriptor handed over in non-blocking mode: EAGAIN waits for the pipe, in both
// directions, and the bytes come through whole.
TEST(NonBlockingPipe, EagainWaitsForThePipe) {
  struct Case {
    const char* name;
    bool readSide;  // the read end is non-blocking (else the write end)
  };
  const Case cases[] = {{"read before the bytes come", true}, {"write into a full pipe", false}};
  const std::string bytes(1 << 20, 'z');  // sixteen times what the pipe holds
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int nonBlocking = c.readSide ? fds[0] : fds[1];
    // Adds the flag to those already set, on one end only, so each case exercises a single
    // direction.
    fcntl(nonBlocking, F_SETFL, fcntl(nonBlocking, F_GETFL) | O_NONBLOCK);
    std::string got;
    // Set by the writer thread and read only after the join, which makes the plain variable
    // sufficient.
    Status written;
    std::thread writer([&] {
      // In the read case the pipe is still empty, so readSome meets EAGAIN and has to poll.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader waits first
      written = writeAll(fds[1], bytes);
    });
    char buf[4096];
    // Counts bytes instead of waiting for end of input, which cannot come while the write end is
    // open. Draining here also frees the space the blocked writer waits for.
    while (got.size() < bytes.size()) {
      const ssize_t n = readSome(fds[0], buf, sizeof buf);
      ASSERT_GT(n, 0) << "errno " << errno;
      got.append(buf, static_cast<std::size_t>(n));
    }
    writer.join();
    EXPECT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(got, bytes);
    close(fds[0]);
    close(fds[1]);
  }
}

// A reader that takes a long line slowly is seen taking it: each partial write is counted as
// it returns, not once the whole line is in.
TEST_F(Pipe, EachPartialWriteIsCountedAsItReturns) {
  std::atomic<std::uint64_t> written{100};
  watched = &written;
  seenAtCalls.clear();
  {
    ScopedSysIo seam(SysIo{&::read, &oneByteWatched});
    ASSERT_TRUE(writeAll(fds_[1], "abcd", written).ok());
  }
  EXPECT_EQ(seenAtCalls, (std::vector<std::uint64_t>{100, 101, 102, 103}));
  EXPECT_EQ(written.load(), 104u);
  EXPECT_EQ(readAll(), "abcd");
}

// What the host has not read yet, on either end of a pipe; nothing to say of anything else.
TEST_F(Pipe, BytesUnreadGoDownAsTheReaderTakesThem) {
  EXPECT_EQ(pipeBytesUnread(fds_[1]), 0);
  ASSERT_EQ(::write(fds_[1], "hello", 5), 5);
  EXPECT_EQ(pipeBytesUnread(fds_[1]), 5);
  char two[2];
  ASSERT_EQ(::read(fds_[0], two, sizeof two), 2);
  EXPECT_EQ(pipeBytesUnread(fds_[1]), 3);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  EXPECT_EQ(pipeBytesUnread(devNull), -1);
  ::close(devNull);
}

}  // namespace
}  // namespace kivext::detail
