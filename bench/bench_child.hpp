// A program the benchmarks drive on two pipes, its stderr sent to /dev/null. Any failure
// aborts: a benchmark that cannot talk to its program has nothing to measure.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  explicit Child(const std::string& path) : Child(std::vector<std::string>{path}) {}
  ~Child() {
    ::close(to_);
    int status;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  void write(const std::string& bytes) const {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
      const ssize_t w = ::write(to_, p, n);
      if (w < 0) std::abort();
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }

  // Reads until `lines` more line feeds have arrived. Line feeds read beyond them (two
  // replies written together) count for the next call, which would otherwise wait for ever.
  void readLines(std::size_t lines) {
    const std::size_t early = std::min(lines, surplus_);
    surplus_ -= early;
    lines -= early;
    while (lines > 0) {
      const ssize_t n = ::read(from_, buf_, sizeof buf_);
      if (n <= 0) std::abort();
      for (const char* p = buf_; (p = static_cast<const char*>(std::memchr(
                                      p, '\n', static_cast<std::size_t>(buf_ + n - p))));
           ++p) {
        if (lines > 0) {
          --lines;
        } else {
          ++surplus_;
        }
      }
    }
  }

  // Reads one whole line (without its line feed); empty at the end of output.
  std::string readLine() {
    for (;;) {
      const std::size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const ssize_t n = ::read(from_, buf_, sizeof buf_);
      if (n <= 0) return {};
      pending_.append(buf_, static_cast<std::size_t>(n));
    }
  }

  // Reads lines until one holds text.
  void readUntil(const std::string& text) {
    for (;;) {
      const std::size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        const bool found = pending_.substr(0, nl).find(text) != std::string::npos;
        pending_.erase(0, nl + 1);
        if (found) return;
        continue;
      }
      const ssize_t n = ::read(from_, buf_, sizeof buf_);
      if (n <= 0) std::abort();
      pending_.append(buf_, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  char buf_[65536];
  std::size_t surplus_ = 0;  // line feeds read that no readLines has asked for yet
  std::string pending_;
};

}  // namespace bench
