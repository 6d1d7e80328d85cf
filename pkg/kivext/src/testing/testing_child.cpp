// ChildExtension: a built program started with the pipes as its stdin, stdout and stderr.
// fork and exec rather than posix_spawn, since a test may need the child to change user.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <kivext/format.hpp>
#include <kivext/testing.hpp>

#include "sys_io.hpp"

namespace kivext::testing {
namespace {

// Returns path when it holds a '/', else the first executable file of that name in PATH.
std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  // The harness never changes the environment while children are being spawned.
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// Returns the environment with extra's NAME=VALUE entries replacing or adding to it.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra) {
      if (std::string_view(x).substr(0, x.find('=')) == key) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size() + 1);
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

[[noreturn]] void reportAndExit(int report) {
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// In the child between fork and exec only async-signal-safe calls are made; a failure is
// reported to the parent as an errno value on the close-on-exec report pipe.
[[noreturn]] void execChild(int in, int out, int err, int report, const char* cwd,
                            const SpawnOptions& o, const char* program, char** argv, char** envp) {
  auto fail = [report] { reportAndExit(report); };
  // dup2 clears close-on-exec on 0, 1 and 2; the originals close at exec.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail();
  if (cwd != nullptr && ::chdir(cwd) != 0) fail();
  if (o.uid && ::setgroups(0, nullptr) != 0) fail();
  if (o.gid && ::setgid(*o.gid) != 0) fail();
  if (o.uid && ::setuid(*o.uid) != 0) fail();
  // A test process may ignore SIGPIPE (every handle's New does); the program starts as a host
  // would start it, with the default action and the signal not blocked.
  (void)::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  (void)::sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  ::execve(program, argv, envp);
  reportAndExit(report);
}

}  // namespace

Result<std::unique_ptr<ChildExtension>> ChildExtension::Spawn(const std::vector<std::string>& argv,
                                                              const SpawnOptions& options) {
  if (argv.empty()) return Error{"spawn: no program given"};
  std::string program = findProgram(argv[0]);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = childEnvironment(options.env);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);

  int in[2], out[2], err[2], report[2];
  int* pipes[] = {in, out, err, report};
  int made = 0;
  for (; made < 4; ++made) {
    if (::pipe2(pipes[made], O_CLOEXEC) != 0) break;
  }
  if (made < 4) {
    const int pipeErrno = errno;
    Error e = detail::systemError(Format("spawn %s: pipe", argv[0]), pipeErrno);
    for (int i = 0; i < made; ++i) ::close(pipes[i][0]), ::close(pipes[i][1]);
    return e;
  }

  pid_t pid = ::fork();
  if (pid == 0) {
    execChild(in[0], out[1], err[1], report[1], options.cwd.empty() ? nullptr : options.cwd.c_str(),
              options, program.c_str(), argp.data(), envp.data());
  }
  int forkErrno = errno;
  for (int fd : {in[0], out[1], err[1], report[1]}) ::close(fd);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0], report[0]}) ::close(fd);
    return detail::systemError(Format("spawn %s: fork", argv[0]), forkErrno);
  }

  // The report pipe closes at a successful exec; an errno arrives when the child failed.
  int childErrno = 0;
  ssize_t n;
  while ((n = ::read(report[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return detail::systemError(Format("spawn %s", argv[0]), childErrno);
  }
  return std::unique_ptr<ChildExtension>(new ChildExtension(in[1], out[0], err[0], pid));
}

ChildExtension::ChildExtension(int toExt, int fromExt, int fromExtErr, pid_t pid)
    : HostEnd(toExt, fromExt, fromExtErr), pid_(pid) {}

ChildExtension::~ChildExtension() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeAll();
}

Result<int> ChildExtension::Wait(Timeout timeout) {
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      return *status_;
    }
    if (r < 0 && errno != EINTR) {
      const int waitErrno = errno;
      return detail::systemError(Format("waitpid %d", pid_), waitErrno);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{Format("timed out waiting for child %d to exit", pid_), ErrorCode::kTimedOut};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildExtension::Kill(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

}  // namespace kivext::testing
