// The file-descriptor seam and the whole-line write on top of it.
#include "sys_io.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace kivext::detail {
namespace {

// strerror_r comes in two shapes: the GNU one returns the text (maybe not in buf), the XSI
// one fills buf and returns a status. These overloads pick the text out of either; strerror
// itself is not thread-safe, and every handler task may be writing.
[[maybe_unused]] const char* errorText(const char* gnuResult, const char*) {
  return gnuResult;
}
[[maybe_unused]] const char* errorText(int, const char* buf) {
  return buf;
}

// Waits until fd is ready for `events` (or reports an error or hang-up, which the next call
// then returns). A pipe handed over in non-blocking mode answers EAGAIN instead of waiting;
// that is neither a failure nor the end of a line, only a wait the caller did not get.
void awaitReady(int fd, short events) noexcept {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

bool wouldBlock(int err) noexcept {
  return err == EAGAIN || err == EWOULDBLOCK;
}

}  // namespace

Error systemError(std::string_view what, int err) {
  char buf[256] = "";
  std::string message(what);
  message += ": ";
  message += errorText(strerror_r(err, buf, sizeof buf), buf);
  return Error{std::move(message), ErrorCode::kIO};
}

SysIo& sysIo() noexcept {
  static SysIo io{&::read, &::write};
  return io;
}

Status writeAll(int fd, std::string_view bytes) noexcept {
  std::atomic<std::uint64_t> unused{0};
  return writeAll(fd, bytes, unused);
}

Status writeAll(int fd, std::string_view bytes, std::atomic<std::uint64_t>& written) noexcept {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = sysIo().write(fd, p, left);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (wouldBlock(err)) {
        awaitReady(fd, POLLOUT);
        continue;
      }
      return systemError("write", err);
    }
    // A write that takes nothing of a non-empty buffer would make this loop spin for ever.
    if (n == 0) return Error{"write: no bytes written", ErrorCode::kIO};
    written.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::int64_t pipeBytesUnread(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  int unread = 0;
  if (::ioctl(fd, FIONREAD, &unread) != 0) return -1;
  return unread;
}

ssize_t readSome(int fd, void* buf, std::size_t n) noexcept {
  for (;;) {
    const ssize_t got = sysIo().read(fd, buf, n);
    if (got >= 0) return got;
    const int err = errno;
    if (err == EINTR) continue;
    if (!wouldBlock(err)) return got;
    awaitReady(fd, POLLIN);
  }
}

}  // namespace kivext::detail
