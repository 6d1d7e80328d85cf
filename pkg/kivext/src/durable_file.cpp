#include <kivext/durable_file.hpp>

#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kivext/files.hpp>

#include <kivext/file_sys.hpp>
#include "file_errors.hpp"

namespace kivext {
namespace {

using detail::dirName;
using detail::sysError;

constexpr int kMaxLinks = 40;  // the kernel's own limit on a chain of links
constexpr int kTempNameAttempts = 100;
constexpr std::size_t kRandomLetters = 6;

// Closes a descriptor on every way out, through the save's seam.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ActiveFileSys().close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  // Closes now and returns close's result, so a failed close can be reported.
  int close() noexcept {
    const int rc = ActiveFileSys().close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string randomLetters() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Names need only be unlikely to collide (O_EXCL catches a collision), not secret.
  thread_local std::mt19937_64 gen(
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(::getpid()) << 32) ^
      std::hash<std::thread::id>{}(std::this_thread::get_id()));
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string out(kRandomLetters, ' ');
  for (char& c : out) c = kAlphabet[pick(gen)];
  return out;
}

bool isLeftoverTemp(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kRandomLetters && name.substr(0, prefix.size()) == prefix;
}

// Returns whether name in dirfd is still the file open on fd.
bool nameIsFile(int dirfd, const char* name, int fd) {
  struct stat byName {};
  struct stat byFd {};
  return ::fstatat(dirfd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
         byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// Removes the temporary files that saves cut off by a kill left behind. They are never read:
// the store only ever reads the file itself. A save holds an flock on its temporary file from
// creation until the rename, so a file whose lock can be taken belongs to no live save, in
// this process or another one on the same directory; one that is held is left alone.
void removeLeftovers(int dirfd, const std::string& prefix) {
  const int dupfd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dupfd < 0) return;
  DIR* dir = ::fdopendir(dupfd);
  if (dir == nullptr) {
    ::close(dupfd);
    return;
  }
  const FileSys& sys = ActiveFileSys();
  // readdir is only unsafe on a stream shared between threads; this one is private.
  while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    if (!isLeftoverTemp(entry->d_name, prefix)) continue;
    // O_NONBLOCK: a FIFO under such a name must not hang the save; O_NOFOLLOW: a link is not
    // a temporary file of ours. A file whose mode forbids reading can still be locked when
    // open for writing.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = sys.openat(dirfd, entry->d_name, O_RDONLY | kFlags, 0);
    if (fd < 0 && errno == EACCES) fd = sys.openat(dirfd, entry->d_name, O_WRONLY | kFlags, 0);
    if (fd < 0) continue;
    Fd leftover(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // a live save holds it
    // Names are never reused, so the name that still leads to the locked file is a leftover.
    if (nameIsFile(dirfd, entry->d_name, fd)) sys.unlinkat(dirfd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// A temporary file of this save: the descriptor the content is written through, and a second
// descriptor on the same open file that holds the flock until after the rename (the first is
// closed before the rename, so that a failed close is seen).
struct LockedTemp {
  std::string name;
  int fd = -1;
  int lockFd = -1;
};

// Creates a temporary file under a fresh random name in dirfd, locked. O_EXCL never touches
// another file. The kernel applies the umask to 0644, which is exactly the mode a new file
// gets.
kivext::Result<LockedTemp> createLockedTemp(int dirfd, const std::string& dir,
                                            const std::string& prefix) {
  const FileSys& sys = ActiveFileSys();
  int err = EEXIST;
  std::string name;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    LockedTemp t;
    t.name = name = prefix + randomLetters();
    do {
      t.fd = sys.openat(dirfd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (t.fd < 0 && errno == EINTR);
    if (t.fd < 0) {
      err = errno;
      if (err == EEXIST) continue;
      break;
    }
    t.lockFd = ::fcntl(t.fd, F_DUPFD_CLOEXEC, 0);
    if (t.lockFd < 0) {
      err = errno;
      sys.unlinkat(dirfd, t.name.c_str(), 0);
      sys.close(t.fd);
      break;
    }
    // A clean-up of another save may have found the name and taken the lock before us; the
    // blocking lock waits for it to let go, which it does at once. Where the file system
    // cannot lock, the save goes on unlocked: within one process saves never overlap.
    int rc = 0;
    do {
      rc = sys.flock(t.lockFd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (nameIsFile(dirfd, t.name.c_str(), t.fd)) return t;
    // That clean-up removed the name: start again under a new one.
    sys.close(t.lockFd);
    sys.close(t.fd);
  }
  return sysError("create", dir + "/" + name, err);
}

kivext::Status writeAll(int fd, std::string_view bytes, const std::string& shownPath) {
  while (!bytes.empty()) {
    const ssize_t n = ActiveFileSys().write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", shownPath, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string DurableTempPrefix(std::string_view base) {
  std::string out = ".";
  out += base;
  out += ".tmp-";
  return out;
}

kivext::Result<std::string> DurableWriteTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return sysError("lstat", current, errno);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = 0;
    for (;;) {
      n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return sysError("readlink", current, errno);
      if (static_cast<std::size_t>(n) < target.size()) break;
      target.resize(target.size() * 2);  // the link changed size since lstat
    }
    target.resize(static_cast<std::size_t>(n));
    if (target.empty() || target.front() != '/') target.insert(0, dirName(current) + "/");
    current = std::move(target);
  }
  return sysError("resolve", path, ELOOP);
}

kivext::Status WriteFileDurable(const std::string& path, std::string_view bytes,
                                const DurableWriteOptions& options) {
  return WriteFileDurable(
      path, [bytes](const PieceWriter& write) { return write(bytes); }, options);
}

kivext::Status WriteFileDurable(const std::string& path, const ContentSource& content,
                                const DurableWriteOptions& options) {
  auto target = DurableWriteTarget(path);
  if (!target) return target.error();
  const std::string dir = dirName(*target);
  const std::size_t slash = target->rfind('/');
  const std::string base = slash == std::string::npos ? *target : target->substr(slash + 1);
  const std::string prefix = DurableTempPrefix(base);
  const FileSys& sys = ActiveFileSys();

  Fd dirfd(sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) return sysError("open", dir, errno);
  removeLeftovers(dirfd.get(), prefix);

  struct stat old {};
  const bool replacing = ::fstatat(dirfd.get(), base.c_str(), &old, 0) == 0;
  // A FIFO or a device put in the file's place after it was loaded is not ours to replace
  // (a link to /dev/null must never give the system a regular file there). A directory is
  // left to the rename, which refuses it.
  if (replacing && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
    return kivext::Error{*target + " is not a regular file"};
  }

  auto created = createLockedTemp(dirfd.get(), dir, prefix);
  if (!created) return created.error();
  const std::string tempName = created->name;
  const std::string shown = dir + "/" + tempName;
  Fd lock(created->lockFd);  // closed after the rename (or the clean-up of a failure)
  Fd temp(created->fd);

  const auto fail = [&](kivext::Error e) -> kivext::Status {
    sys.unlinkat(dirfd.get(), tempName.c_str(), 0);
    return e;
  };
  if (replacing) {
    // Owner and group first: a change of owner clears the set-user-ID and set-group-ID bits,
    // which the mode then puts back. Only a privileged process may give a file away, so a
    // refusal leaves the file the saving user's, as any new file is.
    (void)sys.fchown(temp.get(), old.st_uid, old.st_gid);
    if (sys.fchmod(temp.get(), old.st_mode & 07777) != 0) {
      return fail(sysError("chmod", shown, errno));
    }
  }
  const PieceWriter write = [&](std::string_view piece) {
    return writeAll(temp.get(), piece, shown);
  };
  if (auto s = content(write); !s) return fail(s.error());
  if (options.whileFlushing) {
    // Only a head start for the fsync below, which alone makes the content durable: a
    // refusal changes nothing.
    (void)sys.syncFileRange(temp.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    options.whileFlushing();
  }
  if (sys.fsync(temp.get()) != 0) return fail(sysError("fsync", shown, errno));
  if (temp.close() != 0) return fail(sysError("close", shown, errno));
  if (sys.renameat(dirfd.get(), tempName.c_str(), dirfd.get(), base.c_str()) != 0) {
    return fail(sysError("rename", shown, errno));
  }
  lock.close();
  // The rename is only durable once the directory entry itself reaches the disk.
  if (sys.fsync(dirfd.get()) != 0) return sysError("fsync", dir, errno);
  return {};
}

}  // namespace kivext
