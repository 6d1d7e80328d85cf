// Running kivext-host (or anything else) as a child for the cross-process tests of the host:
// its output captured, its end awaited with a watchdog so a hang fails the test instead of
// stopping the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace host_tests {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;    // the wait status
  bool hung = false;  // killed by the watchdog
  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Starts args[0] with args, stdin from /dev/null, stdout to outWrite and stderr to errWrite
// (-1: /dev/null); returns its pid, or -1 when it cannot be started.
inline pid_t SpawnWithOutput(const std::vector<std::string>& args, int outWrite, int errWrite) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outWrite, 1);
  if (errWrite >= 0) {
    posix_spawn_file_actions_adddup2(&fa, errWrite, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Runs args[0] with args, stdin from /dev/null, and returns what it wrote and how it ended.
inline ProcessResult RunProcess(const std::vector<std::string>& args,
                                std::chrono::seconds watchdog = std::chrono::seconds(120)) {
  ProcessResult r;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
  const pid_t pid = SpawnWithOutput(args, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    r.err = "cannot start " + args[0];
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + watchdog;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      r.hung = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  ::waitpid(pid, &r.status, 0);
  return r;
}

// Runs args[0] with args like RunProcess, but hands its stdout to onOutput piece by piece
// (with the child's pid, to signal it) instead of keeping it, for programs that write without
// bound; its stderr is dropped. With a pause it reads slowly, as a reader that does work of
// its own: at most 4 KiB, then the pause. Returns how it ended (out and err empty).
template <class OnOutput>
ProcessResult StreamProcess(const std::vector<std::string>& args, OnOutput onOutput,
                            std::chrono::seconds watchdog = std::chrono::seconds(120),
                            std::chrono::microseconds pause = {}) {
  ProcessResult r;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  const pid_t pid = SpawnWithOutput(args, out[1], -1);
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + watchdog;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      r.hung = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) {
      onOutput(pid, std::string_view());
      continue;
    }
    char buf[65536];
    const ssize_t n = ::read(out[0], buf, pause.count() > 0 ? 4096 : sizeof buf);
    if (n <= 0) break;
    onOutput(pid, std::string_view(buf, static_cast<std::size_t>(n)));
    if (pause.count() > 0) ::usleep(static_cast<useconds_t>(pause.count()));
  }
  ::close(out[0]);
  ::waitpid(pid, &r.status, 0);
  return r;
}

// Finds texts in the given order in output that comes in pieces, keeping only a short tail of
// what it has seen.
class OrderedFinder {
 public:
  explicit OrderedFinder(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  void Feed(std::string_view piece) {
    tail_.append(piece);
    while (next_ < texts_.size()) {
      const std::size_t at = tail_.find(texts_[next_]);
      if (at == std::string::npos) break;
      tail_.erase(0, at + texts_[next_].size());
      ++next_;
    }
    if (tail_.size() > kKeep) tail_.erase(0, tail_.size() - kKeep);
  }
  bool Seen(std::size_t i) const { return i < next_; }
  // The first text not found yet ("" when all were).
  std::string Missing() const { return next_ < texts_.size() ? texts_[next_] : std::string(); }
  const std::string& Tail() const { return tail_; }

 private:
  static constexpr std::size_t kKeep = 64 * 1024;
  std::vector<std::string> texts_;
  std::size_t next_ = 0;
  std::string tail_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the pids of pid's children, from /proc (a child that is gone by the time its entry is
// read is left out).
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent is the fourth field of stat, after the command name's closing parenthesis.
    const std::string stat = ReadFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "kivext-host-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace host_tests
