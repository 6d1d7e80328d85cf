#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

namespace kivext_host {
namespace {

using kivext::Error;

Error sysError(std::string_view what, int err) {
  return Error{std::string(what) + ": " + std::generic_category().message(err)};
}

void closeFd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace

kivext::Result<std::string> ResolveProgram(std::string_view name) {
  std::string found;
  if (name.empty()) return Error{"no extension program given"};
  if (name.find('/') != std::string_view::npos) {
    found = std::string(name);
    if (!isExecutableFile(found)) return Error{"cannot run " + found + ": not an executable file"};
  } else {
    // The host reads its environment from one thread only.
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (found.empty()) {
      const std::size_t colon = dirs.find(':');
      std::string dir(dirs.substr(0, colon));
      if (dir.empty()) dir = ".";
      const std::string candidate = dir + "/" + std::string(name);
      if (isExecutableFile(candidate)) found = candidate;
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
    if (found.empty()) return Error{"cannot find " + std::string(name) + " in PATH"};
  }
  char* real = ::realpath(found.c_str(), nullptr);
  if (real == nullptr) return sysError("cannot resolve " + found, errno);
  std::string out(real);
  std::free(real);
  return out;
}

std::string DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string SignalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::sigdescr_np(sig);
    std::string out = "was killed by signal " + std::to_string(sig);
    if (name != nullptr) out += std::string(" (") + name + ")";
    if (WCOREDUMP(status)) out += ", core dumped";
    return out;
  }
  return "ended with wait status " + std::to_string(status);
}

kivext::Result<ChildProcess> ChildProcess::Spawn(const std::string& program,
                                                 const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return sysError("pipe", errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]);
    return sysError("pipe", e);
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return sysError("pipe", e);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigfillset(&defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Processes the extension starts and leaves behind (a wrapper script's `cmd &`) become the
  // host's children when their parent ends, instead of init's, so the host can reap them
  // and tell a process group that is gone from one that holds only zombies.
  static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)subreaper;

  // The child speaks the host protocol to us on its stdio, whatever protocol and transport
  // our own environment asks of an extension started by an MCP client (KIVEXT_MCP_HTTP and
  // the other KIVEXT_MCP_ variables of an extension serving HTTP itself).
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (var.starts_with("KIVEXT_PROTOCOL=") || var.starts_with("KIVEXT_MCP_")) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return sysError("cannot start " + program, rc);
  }
  // Writes to the child never block the host for good: they wait for room with a deadline.
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  return ChildProcess(pid, in[1], out[0], err[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      in_(other.in_),
      out_(other.out_),
      err_(other.err_),
      status_(other.status_),
      groupEnded_(other.groupEnded_),
      cut_(other.cut_) {
  other.pid_ = -1;
  other.in_ = other.out_ = other.err_ = -1;
}

ChildProcess::~ChildProcess() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  if (pid_ <= 0) return;
  EndGroup(std::chrono::milliseconds(200));
  if (!TryWait()) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

kivext::Status ChildProcess::Write(std::string_view bytes, Clock::time_point deadline) {
  if (cut_) {
    return Error{"write to extension: an earlier frame was cut off part-way; nothing more is sent"};
  }
  if (in_ < 0) return Error{"write to extension: its input is closed"};
  const std::size_t total = bytes.size();
  // A frame that is cut part-way leaves half a line in the pipe: whatever came next would be
  // glued to it, so the input is closed and the run with this extension is over.
  auto fail = [&](Error e) -> kivext::Status {
    const std::size_t written = total - bytes.size();
    if (written == 0) return e;
    cut_ = true;
    closeFd(in_);
    e.message += "; " + std::to_string(written) + " of " + std::to_string(total) +
                 " bytes of the frame were written, so its input is closed and nothing more "
                 "is sent";
    return e;
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{in_, POLLOUT, 0};
      const int ms = remainingMs(deadline);
      if (ms == 0 || ::poll(&p, 1, ms) == 0) {
        return fail(Error{"write to extension: it is not reading its input"});
      }
      continue;
    }
    return fail(sysError("write to extension", n < 0 ? errno : EIO));
  }
  return {};
}

void ChildProcess::CloseStdin() noexcept {
  closeFd(in_);
}
void ChildProcess::CloseStdout() noexcept {
  closeFd(out_);
}
void ChildProcess::CloseStderr() noexcept {
  closeFd(err_);
}

std::optional<int> ChildProcess::TryWait() noexcept {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = status;
  return status_;
}

std::optional<int> ChildProcess::WaitUntil(Clock::time_point deadline) noexcept {
  // Polling keeps this free of SIGCHLD handling, which would reach every thread and library.
  while (!TryWait() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void ChildProcess::SignalGroup(int sig) noexcept {
  if (pid_ > 0 && !status_) ::kill(-pid_, sig);
}

bool ChildProcess::groupAlive() noexcept {
  (void)TryWait();
  // The group keeps the child's pid as its id while any member lives, and the kernel hands
  // out no pid that is still a group's id, so the signals below reach only this group.
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(-pid_, &status, WNOHANG)) > 0 || (r < 0 && errno == EINTR)) {
    if (r == pid_) status_ = status;
  }
  return ::kill(-pid_, 0) == 0 || errno == EPERM;
}

int ChildProcess::EndGroup(std::chrono::milliseconds grace) noexcept {
  if (pid_ <= 0 || groupEnded_) return 0;
  groupEnded_ = true;
  if (!groupAlive()) return 0;
  auto waitGone = [this](std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (groupAlive()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  ::kill(-pid_, SIGTERM);
  if (waitGone(grace)) return SIGTERM;
  ::kill(-pid_, SIGKILL);
  // Bounded, in case a member is stuck in the kernel or was adopted by another subreaper.
  (void)waitGone(std::chrono::milliseconds(2000));
  return SIGKILL;
}

}  // namespace kivext_host
