#include "durable_write.hpp"

#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_ops.hpp"

namespace todo {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit on a chain of links
constexpr int kTempNameAttempts = 100;
constexpr std::size_t kRandomLetters = 6;

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  // Closes now and returns close's result, so a failed close can be reported.
  int close() noexcept {
    const int rc = ::close(fd_);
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

// Removes the temporary files that saves cut off by a kill left behind. They are never read:
// the store only ever reads the file itself.
void removeLeftovers(int dirfd, const std::string& prefix) {
  const int dupfd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dupfd < 0) return;
  DIR* dir = ::fdopendir(dupfd);
  if (dir == nullptr) {
    ::close(dupfd);
    return;
  }
  // readdir is only unsafe on a stream shared between threads; this one is private.
  while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    if (isLeftoverTemp(entry->d_name, prefix)) ::unlinkat(dirfd, entry->d_name, 0);
  }
  ::closedir(dir);
}

kivext::Status writeAll(int fd, std::string_view bytes, const std::string& shownPath) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", shownPath, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string tempPrefix(std::string_view base) {
  std::string out = ".";
  out += base;
  out += ".tmp-";
  return out;
}

kivext::Result<std::string> saveTarget(const std::string& path) {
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

kivext::Status writeFileDurable(const std::string& path, std::string_view bytes) {
  auto target = saveTarget(path);
  if (!target) return target.error();
  const std::string dir = dirName(*target);
  const std::size_t slash = target->rfind('/');
  const std::string base = slash == std::string::npos ? *target : target->substr(slash + 1);
  const std::string prefix = tempPrefix(base);

  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) return sysError("open", dir, errno);
  removeLeftovers(dirfd.get(), prefix);

  struct stat old {};
  const bool replacing = ::fstatat(dirfd.get(), base.c_str(), &old, 0) == 0;

  // O_EXCL with a fresh random name: never touches another file. The kernel applies the
  // umask to 0644, which is exactly the mode a new todos.json gets.
  std::string tempName;
  int fd = -1;
  int createErr = EEXIST;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    tempName = prefix + randomLetters();
    do {
      fd = ::openat(dirfd.get(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      createErr = errno;
      if (createErr != EEXIST) break;
    }
  }
  const std::string shown = dir + "/" + tempName;
  if (fd < 0) return sysError("create", shown, createErr);
  Fd temp(fd);

  const auto fail = [&](kivext::Error e) -> kivext::Status {
    ::unlinkat(dirfd.get(), tempName.c_str(), 0);
    return e;
  };
  if (replacing && ::fchmod(temp.get(), old.st_mode & 07777) != 0) {
    return fail(sysError("chmod", shown, errno));
  }
  if (auto s = writeAll(temp.get(), bytes, shown); !s) return fail(s.error());
  if (::fsync(temp.get()) != 0) return fail(sysError("fsync", shown, errno));
  if (temp.close() != 0) return fail(sysError("close", shown, errno));
  if (::renameat(dirfd.get(), tempName.c_str(), dirfd.get(), base.c_str()) != 0) {
    return fail(sysError("rename", shown, errno));
  }
  // The rename is only durable once the directory entry itself reaches the disk.
  if (::fsync(dirfd.get()) != 0) return sysError("fsync", dir, errno);
  return {};
}

}  // namespace todo
