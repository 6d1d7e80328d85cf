/*
 * Works out where an extension's files go and creates that directory. The path rules take their
 * inputs as arguments, so they can be run on made-up values, while DefaultDataDirFromEnvironment
 * and WorkingDirectory ask the system for the real ones. An extension name is reduced to one
 * component before it enters a default path. Failures come back as errors with a message, and no
 * state is kept between calls.
 */
#include "default_data_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace kivext::mcp {
namespace {

bool isSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Trailing slashes go first, so "/x/data/" and "t" give "/x/data/t", while "/" keeps its slash and
// gives "/t". dir must not be empty, or rest would land at the root.
std::string join(std::string_view dir, std::string_view rest) {
  std::string out(dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  out += rest;
  return out;
}

std::string passwordHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry also makes getpwuid_r return 0; only found, left null, tells.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  // pw_dir points into buf, so the string must be built before buf goes away.
  return found->pw_dir;
}

}  // namespace

std::string SanitizeExtensionName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += isSafe(c) ? c : '_';
  if (out.empty() || out == "." || out == "..")
    out.assign(std::max<std::size_t>(out.size(), 1), '_');
  return out;
}

kivext::Result<std::string> DefaultDataDir(std::string_view name, std::string_view xdgDataHome,
                                           std::string_view home, std::string_view app) {
  const std::string leaf = std::string(app) + "/" + SanitizeExtensionName(name);
  // A relative XDG_DATA_HOME is to be ignored, as the base directory convention says.
  if (xdgDataHome.starts_with('/')) return join(xdgDataHome, leaf);
  if (home.starts_with('/')) return join(home, ".local/share/" + leaf);
  return kivext::Error{
      "no data directory: neither XDG_DATA_HOME nor HOME is an absolute path; use --data-dir"};
}

kivext::Result<std::string> AbsoluteDataDir(std::string_view dir,
                                            const kivext::Result<std::string>& cwd) {
  if (dir.starts_with('/')) return std::string(dir);
  if (!cwd) {
    return kivext::Error{"--data-dir " + std::string(dir) +
                         " is relative, and the working directory is unknown (" +
                         cwd.error().message + "); give an absolute directory"};
  }
  return join(*cwd, dir);
}

kivext::Result<std::string> WorkingDirectory() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // Only a buffer too small is worth another try; 4096 bytes double at most eight times, to 1
    // MiB.
    if (errno != ERANGE || buf.size() >= (1u << 20)) {
      return kivext::Error{"getcwd: " + std::generic_category().message(errno)};
    }
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

kivext::Result<std::string> DefaultDataDirFromEnvironment(std::string_view name,
                                                          std::string_view app) {
  // The host reads its environment from one thread only.
  const char* xdg = std::getenv("XDG_DATA_HOME");  // NOLINT(concurrency-mt-unsafe)
  const char* home = std::getenv("HOME");          // NOLINT(concurrency-mt-unsafe)
  // A HOME that is set but empty stays empty here and does not fall back to the password database.
  const std::string homeDir = home != nullptr ? std::string(home) : passwordHome();
  return DefaultDataDir(name, xdg != nullptr ? xdg : "", homeDir, app);
}

kivext::Status MakeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return kivext::Error{"data directory " + dir + " exists and is not a directory"};
  }
  // For "/a/b" this makes "/a", then "/a/b". The search starts at 1 so that a leading slash gives
  // no empty first part.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return kivext::Error{"cannot create data directory " + part + ": " +
                           std::generic_category().message(errno)};
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes back for a plain file, so only this check shows that the last part is a
  // directory.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return kivext::Error{"cannot create data directory " + dir};
  }
  return {};
}

}  // namespace kivext::mcp
