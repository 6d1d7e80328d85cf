#include <kivext/files.hpp>

#include "file_errors.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivext {
namespace {

constexpr std::size_t kReadMargin = std::size_t{1} << 20;
constexpr std::size_t kReadChunk = std::size_t{64} << 10;

}  // namespace

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

namespace detail {

std::string dirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

kivext::Error sysError(std::string_view op, std::string_view path, int errnum) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  char buf[256];
  msg += ::strerror_r(errnum, buf, sizeof buf);  // the GNU form: returns the text to use
  return kivext::Error{std::move(msg), ErrorCode::kIO};
}

}  // namespace detail

using detail::sysError;

static bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

kivext::Status MakeDirs(const std::string& dir, mode_t mode) {
  const std::string clean = CleanPath(dir);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", clean, ENOTDIR);
  }
  // Create each missing element from the top down; elements that exist are passed over.
  std::size_t pos = clean.front() == '/' ? 1 : 0;
  while (pos <= clean.size()) {
    std::size_t next = clean.find('/', pos);
    if (next == std::string::npos) next = clean.size();
    const std::string prefix = clean.substr(0, next);
    pos = next + 1;
    if (prefix.empty() || prefix == "." || prefix == "..") continue;
    if (::mkdir(prefix.c_str(), mode) != 0) {
      const int err = errno;
      if (err == EEXIST && isDirectory(prefix)) continue;
      return sysError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
    }
  }
  return {};
}

kivext::Result<std::optional<std::string>> ReadFileBounded(const std::string& path,
                                                           std::size_t maxBytes) {
  const auto notRegular = [&](mode_t mode) -> kivext::Error {
    if (S_ISDIR(mode)) return sysError("read", path, EISDIR);
    return kivext::Error{path + " is not a regular file"};
  };
  // Looked at before it is opened, so that a device is never opened at all; the open checks
  // again, since the name may change in between.
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    return notRegular(before.st_mode);
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that may never
  // come, with the app lock held, and every todo handler would wait behind it.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return sysError("open", path, errno);
  }
  const auto closeWith = [fd](kivext::Error e) -> kivext::Error {
    ::close(fd);
    return e;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return closeWith(sysError("fstat", path, errno));
  if (!S_ISREG(st.st_mode)) return closeWith(notRegular(st.st_mode));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return closeWith(sysError("fcntl", path, errno));
  }
  // The size fstat gave, plus a margin for a file that grows while it is read (a kernel file
  // may also report 0): never "until the end" of something that does not end.
  const auto size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  const auto tooLong = [&] {
    return kivext::Error{path + " is larger than " + std::to_string(maxBytes) + " bytes",
                         ErrorCode::kTooLong};
  };
  if (size > maxBytes) return closeWith(tooLong());
  const std::size_t limit = std::min(size + kReadMargin, maxBytes);
  std::string content(std::min(size + 1, limit + 1), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (content.size() > limit) {
        if (limit == maxBytes) return closeWith(tooLong());
        return closeWith(kivext::Error{path + " grew by more than " + std::to_string(kReadMargin) +
                                       " bytes while it was read"});
      }
      content.resize(std::min(content.size() + kReadChunk, limit + 1));
    }
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return closeWith(sysError("read", path, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(got);
  return std::optional<std::string>(std::move(content));
}

}  // namespace kivext
