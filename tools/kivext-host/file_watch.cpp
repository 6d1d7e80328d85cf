/*
 * Polls a file's stat data and reports a change once it has held still, comparing each look with
 * the last reported state and with the pending one.
 */
#include "file_watch.hpp"

#include <sys/stat.h>

namespace kivext_host {

FileWatch::FileWatch(std::string path) : path_(std::move(path)), known_(look()) {}

FileWatch::Signature FileWatch::look() const {
  struct stat st {};
  Signature s;
  if (::stat(path_.c_str(), &st) != 0) return s;
  s.exists = true;
  s.inode = static_cast<long long>(st.st_ino);
  s.size = static_cast<long long>(st.st_size);
  s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return s;
}

bool FileWatch::Changed(Clock::time_point now) {
  if (now < nextLook_) return false;
  nextLook_ = now + kLook;
  const Signature s = look();
  if (s == known_) {
    seen_.reset();
    return false;
  }
  // A look that differs from the pending one restarts the settling time: first seen at 200 ms, a
  // change is too fresh at 400 (200 < 300) and reported at 600.
  if (!seen_ || !(*seen_ == s)) {
    seen_ = s;
    seenAt_ = now;
    return false;
  }
  // A file that is gone (a rebuild between removing and writing it) is no change yet.
  if (!s.exists || now - seenAt_ < kSettle) return false;
  known_ = s;
  seen_.reset();
  return true;
}

}  // namespace kivext_host
