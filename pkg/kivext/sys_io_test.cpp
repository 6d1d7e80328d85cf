// The whole-line write over the file-descriptor seam.
#include "sys_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace kivext::detail {
namespace {

// Shared by the fake writes, which are plain functions and can't capture a counter of their own;
// SetUp sets it back to 0 for each Pipe test.
std::atomic<int> calls{0};

// Even calls write one byte and odd ones fail with EINTR, so the 13 bytes of "a whole line\n" take
// 25 calls: 13 writes with 12 interruptions between them.
ssize_t oneByteThenInterrupted(int fd, const void* buf, std::size_t n) {
  if (calls++ % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, buf, std::min<std::size_t>(n, 1));
}
ssize_t refuses(int, const void*, std::size_t) {
  ++calls;
  errno = ENOSPC;
  return -1;
}
// Returns 0 without setting errno; a loop that only counted the bytes left would never end on it.
ssize_t takesNothing(int, const void*, std::size_t) {
  ++calls;
  return 0;
}

class Pipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    // The write end stays open while readAll runs, so a blocking read would hang once the pipe is
    // empty; non-blocking, it returns -1 and ends the loop.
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
  int fds_[2] = {-1, -1};
};

TEST_F(Pipe, PartialAndInterruptedWritesAreContinuedToTheEnd) {
  ScopedSysIo seam(SysIo{&::read, &oneByteThenInterrupted});
  ASSERT_TRUE(writeAll(fds_[1], "a whole line\n").ok());
  EXPECT_EQ(readAll(), "a whole line\n");
}

TEST_F(Pipe, EmptyBytesNeedNoWrite) {
  // This fake fails on any call, so success here already implies that it was not reached.
  ScopedSysIo seam(SysIo{&::read, &refuses});
  EXPECT_TRUE(writeAll(fds_[1], "").ok());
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

class WriteFailure : public Pipe, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriteFailure, IsReturnedOnceWithItsTextAndNotRetried) {
  ScopedSysIo seam(SysIo{&::read, GetParam().write});
  const Status s = writeAll(fds_[1], "line\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, GetParam().want);
  // One call means that neither the error nor the zero count was tried again.
  EXPECT_EQ(calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailure,
    ::testing::Values(FailureCase{"SystemError", &refuses, "write: No space left on device"},
                      FailureCase{"NoProgress", &takesNothing, "write: no bytes written"}),
    [](const auto& row) { return std::string(row.param.name); });

// Stands outside the Pipe fixture, whose TearDown would close the descriptors a second time, and
// uses the real write, which fails with EBADF.
TEST(WriteAll, ClosedDescriptorGivesTheSystemText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  const Status s = writeAll(fds[1], "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "write: Bad file descriptor");
}

}  // namespace
}  // namespace kivext::detail
