// A tmux server of a test's own, for the tests that drive kivext-host full-screen in a real
// terminal: start a program in a window of a given size, type and paste into it, read the
// screen back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host_process.hpp"

namespace host_tests {

// One tmux server under a socket name no other test uses (tag and the process id), killed at
// the end.
class Tmux {
 public:
  explicit Tmux(const std::string& tag = "test")
      : socket_("kivext-host-" + tag + "-" + std::to_string(::getpid())) {}
  ~Tmux() { run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool Available() { return RunProcess({"/bin/sh", "-c", "command -v tmux"}).status == 0; }

  ProcessResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/env", "tmux", "-u", "-L", socket_, "-f", "/dev/null"});
    return RunProcess(args, std::chrono::seconds(30));
  }
  // Starts the shell command line in a detached window "host" of cols x rows.
  ProcessResult start(const std::string& command, int cols = 100, int rows = 30) const {
    return run({"new-session", "-d", "-s", "host", "-x", std::to_string(cols), "-y",
                std::to_string(rows), command});
  }
  std::string screen() const { return run({"capture-pane", "-p", "-t", "host"}).out; }
  void keys(const std::string& k) const { run({"send-keys", "-t", "host", k}); }
  void type(const std::string& text) const { run({"send-keys", "-t", "host", "-l", text}); }
  // Pastes text as a terminal does, in paste markers when the program asked for them; line
  // feeds are sent as they are.
  void paste(const std::string& text) const {
    run({"set-buffer", "-b", "test", text});
    run({"paste-buffer", "-p", "-r", "-b", "test", "-t", "host"});
  }

  // Waits until the screen shows text (or, with present false, no longer does); returns the
  // screen either way.
  std::string waitFor(const std::string& text, bool present = true) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string s;
    while (std::chrono::steady_clock::now() < deadline) {
      s = screen();
      if ((s.find(text) != std::string::npos) == present) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << (present ? "never showed: " : "never went away: ") << text << "\n" << s;
    return s;
  }

 private:
  std::string socket_;
};

inline std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

}  // namespace host_tests
