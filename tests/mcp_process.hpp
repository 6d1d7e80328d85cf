// An MCP server as a child process with its three standard streams on pipes, for the process
// tests of both ways to serve an extension: kivext-mcp in front of it, or the extension itself
// with KIVEXT_PROTOCOL=mcp.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp_tests {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class McpProcess {
 public:
  // argv[0] is the program; env holds NAME=VALUE entries that replace or add to this
  // process's environment, and NAME alone removes that variable.
  McpProcess(std::vector<std::string> argv, const std::vector<std::string>& env) {
    // A server that has already exited makes a write to its stdin fail with EPIPE, which
    // Send reports, rather than end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
        const std::string name = x.substr(0, x.find('='));
        return v.substr(0, v.find('=')) == name;
      });
      if (!replaced) vars.emplace_back(v);
    }
    for (const auto& x : env) {
      if (x.find('=') != std::string::npos) vars.push_back(x);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The signals the tests send start at their default action in the server, whatever the
    // test runner inherited (a shell without job control starts its background jobs with
    // SIGINT ignored, and an ignored signal stays ignored across exec).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    in_ = in[1], out_ = out[0], err_ = err[0];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~McpProcess() {
    CloseStdin();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_), ::close(err_);
  }
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Send(const std::string& line) {
    std::string bytes = line + "\n";
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(in_, rest.data(), rest.size());
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void CloseStdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The next line on stdout, or nothing when none comes within wait or stdout ends.
  std::optional<std::string> ReadLine(milliseconds wait = milliseconds(20000)) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      drainStderr();
      // Where the last look stopped, so that a line of many megabytes is scanned once.
      if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buf_.size();
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || eof_) return std::nullopt;
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) continue;
      if (p[0].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        eof_ = true;
      } else {
        buf_.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  // Waits for the exit (reading stdout meanwhile into lines()), up to wait; the wait status.
  std::optional<int> Wait(milliseconds wait = milliseconds(20000)) {
    const auto deadline = Clock::now() + wait;
    while (!status_ && Clock::now() < deadline) {
      if (auto line = ReadLine(milliseconds(20))) {
        lines_.push_back(*line);
        continue;
      }
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    }
    while (auto line = ReadLine(milliseconds(0))) lines_.push_back(*line);
    drainStderr();
    return status_;
  }
  // Waits for the exit without reading stdout.
  std::optional<int> WaitWithoutReading(milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (!status_ && Clock::now() < deadline) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
      } else {
        pollfd p{err_, POLLIN, 0};
        ::poll(&p, 1, 10);
        drainStderr();
      }
    }
    return status_;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  std::string err() {
    drainStderr();
    return errText_;
  }
  // Waits until stderr holds text.
  bool AwaitStderr(const std::string& text, milliseconds wait = milliseconds(20000)) {
    const auto deadline = Clock::now() + wait;
    while (err().find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      pollfd p{err_, POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    return true;
  }

 private:
  void drainStderr() {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(err_, chunk, sizeof chunk)) > 0) {
      errText_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buf_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
  std::string errText_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

}  // namespace mcp_tests
