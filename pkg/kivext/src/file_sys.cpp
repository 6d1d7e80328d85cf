#include <kivext/file_sys.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivext {
namespace {

// open and openat take their mode as a variadic argument, so they need a plain signature.
int openPlain(const char* path, int flags) {
  return ::open(path, flags);
}
int openatPlain(int dirfd, const char* name, int flags, mode_t mode) {
  return ::openat(dirfd, name, flags, mode);
}

constexpr FileSys kReal{&openPlain, &openatPlain, &::write,    &::sync_file_range,
                        &::fsync,   &::close,     &::renameat, &::unlinkat,
                        &::fchmod,  &::fchown,    &::flock};

}  // namespace

FileSys& ActiveFileSys() noexcept {
  static FileSys sys = kReal;
  return sys;
}

const FileSys& RealFileSys() noexcept {
  return kReal;
}

}  // namespace kivext
