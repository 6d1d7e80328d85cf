// A tmux server of a test's own, for driving kivext-host full-screen as a user would.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.hpp"

namespace host_tests {

// One tmux server (a socket name no other test uses), killed at the end.
class Tmux {
 public:
  explicit Tmux(const std::string& tag)
      : socket_("kivext-host-" + tag + "-" + std::to_string(::getpid())) {}
  ~Tmux() { run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool Available() { return RunProcess({"/bin/sh", "-c", "command -v tmux"}).status == 0; }

  ProcessResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/env", "tmux", "-u", "-L", socket_, "-f", "/dev/null"});
    return RunProcess(args, std::chrono::seconds(30));
  }
  // Runs command (a shell command line) in a new window of cols x rows.
  bool start(const std::string& command, int cols = 100, int rows = 30) const {
    return run({"new-session", "-d", "-s", "host", "-x", std::to_string(cols), "-y",
                std::to_string(rows), command})
               .status == 0;
  }
  std::string screen() const { return run({"capture-pane", "-p", "-t", "host"}).out; }
  void keys(const std::string& k) const { run({"send-keys", "-t", "host", k}); }
  void type(const std::string& text) const { run({"send-keys", "-t", "host", "-l", text}); }

  // Waits until the screen shows text; returns the screen either way.
  std::string waitFor(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string s;
    while (std::chrono::steady_clock::now() < deadline) {
      s = screen();
      if (s.find(text) != std::string::npos) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "never showed: " << text << "\n" << s;
    return s;
  }

 private:
  std::string socket_;
};

inline std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

}  // namespace host_tests
