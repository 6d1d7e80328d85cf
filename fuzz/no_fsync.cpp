// Flushing to disk is a no-op in the fuzz targets. They check what a save writes and how the
// list reads back, not that it survives a power cut (the store's own tests do that); a real
// flush costs about 10 ms on an ordinary disk, which would hold a target to a few dozen runs a
// second. Defined in the executable, these take the place of the C library's for every caller
// linked into it. A bad descriptor still fails as it would.
#include <fcntl.h>
#include <unistd.h>

extern "C" int fsync(int fd) {
  return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0;
}

extern "C" int fdatasync(int fd) {
  return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0;
}
