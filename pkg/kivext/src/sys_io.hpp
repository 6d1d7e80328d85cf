// The one seam through which the runtime reads and writes file descriptors. Raw descriptors,
// not iostreams: a frame must reach the pipe in whole-line writes we control, and a read must
// return what the pipe has without waiting for a full buffer. Tests replace the functions to
// force short writes, EINTR and EPIPE without a real broken pipe. Private to the runtime.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <kivext/result.hpp>

namespace kivext::detail {

struct SysIo {
  ssize_t (*read)(int fd, void* buf, std::size_t n);
  ssize_t (*write)(int fd, const void* buf, std::size_t n);
};

// Returns the process-wide seam (initially ::read and ::write). Swap only while no handle
// is running, as tests do.
SysIo& sysIo() noexcept;

// Writes all of bytes to fd through the seam: a partial write is continued and EINTR retried
// (together still the one write of the caller's line), and on a descriptor in non-blocking
// mode EAGAIN waits until fd takes bytes again; any other failure ends it and is returned,
// with nothing retried.
Status writeAll(int fd, std::string_view bytes) noexcept;
// The same, adding to `written` the bytes of each system call as it returns, a partial write
// included, so that a watcher sees a slow reader take a long line bit by bit.
Status writeAll(int fd, std::string_view bytes, std::atomic<std::uint64_t>& written) noexcept;

// Returns the bytes written to the pipe fd that its reader has not taken yet, or -1 when fd is
// not a pipe or the kernel does not say. A write blocked on a full pipe moves no counter of
// ours while the reader takes bytes; this does. Not through the seam: it only looks.
std::int64_t pipeBytesUnread(int fd) noexcept;

// Reads up to n bytes from fd through the seam into buf, as one read that waits for input:
// EINTR is retried and, on a descriptor in non-blocking mode, EAGAIN waits until fd has
// bytes. Returns what read returned (0 at the end of input, -1 with errno on a failure).
ssize_t readSome(int fd, void* buf, std::size_t n) noexcept;

// Returns the failure of the system call `what` with errno err, as "what: <error text>".
Error systemError(std::string_view what, int err);

// Restores the seam's original functions when it goes out of scope; for tests.
class ScopedSysIo {
 public:
  explicit ScopedSysIo(SysIo replacement) noexcept : saved_(sysIo()) { sysIo() = replacement; }
  ~ScopedSysIo() { sysIo() = saved_; }
  ScopedSysIo(const ScopedSysIo&) = delete;
  ScopedSysIo& operator=(const ScopedSysIo&) = delete;

 private:
  SysIo saved_;
};

}  // namespace kivext::detail
