// The one seam through which a durable write (<kivext/durable_file.hpp>) makes its system
// calls. Raw descriptors,
// not streams: the save must know that every byte reached the file and that the file and the
// directory were flushed, and must see each call's own failure. Tests replace the functions to
// watch the order of the calls or to make one of them fail, without a broken disk.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kivext {

struct FileSys {
  int (*open)(const char* path, int flags);
  int (*openat)(int dirfd, const char* name, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* buf, std::size_t n);
  int (*syncFileRange)(int fd, off_t offset, off_t bytes, unsigned int flags);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
  int (*unlinkat)(int dirfd, const char* name, int flags);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*flock)(int fd, int operation);
};

// Returns the process-wide seam (initially the system's own calls). Swap only while no save
// is running, as tests do.
FileSys& ActiveFileSys() noexcept;

// Returns the system's own calls, for a test's replacement to pass through to.
const FileSys& RealFileSys() noexcept;

// Restores the seam's functions when it goes out of scope; for tests.
class ScopedFileSys {
 public:
  explicit ScopedFileSys(FileSys replacement) noexcept : saved_(ActiveFileSys()) {
    ActiveFileSys() = replacement;
  }
  ~ScopedFileSys() { ActiveFileSys() = saved_; }
  ScopedFileSys(const ScopedFileSys&) = delete;
  ScopedFileSys& operator=(const ScopedFileSys&) = delete;

 private:
  FileSys saved_;
};

}  // namespace kivext
