// The terminal in raw mode on the alternate screen, and the signals interactive mode needs.
//
// The terminal's state is restored on every way out: when the Terminal is destroyed, at exit,
// and from the handlers of fatal signals (which then re-raise the signal). SIGWINCH, SIGTERM,
// SIGHUP, SIGINT and SIGQUIT are turned into bytes on a pipe that the main loop polls, so the
// loop redraws or shuts the extension down in its own time.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include <kivext/result.hpp>

#include "terminal_caps.hpp"

namespace kivext_host {

inline constexpr char kSignalResize = 'W';
inline constexpr char kSignalQuit = 'Q';

struct TerminalSize {
  std::size_t rows = 24;
  std::size_t cols = 80;
};

class Terminal {
 public:
  // Puts the terminal on fd in raw mode on the alternate screen (where caps has one); one at
  // a time per process.
  static kivext::Result<std::unique_ptr<Terminal>> Enter(int inFd, int outFd, TerminalCaps caps);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int inputFd() const noexcept { return in_; }
  // Readable when a signal came: one of kSignalResize or kSignalQuit per signal.
  int signalFd() const noexcept;
  // Returns the signals' bytes read so far.
  std::string ReadSignals();
  // Returns the last of SIGTERM, SIGHUP, SIGINT and SIGQUIT that came (0: none).
  int QuitSignal() const noexcept;

  TerminalSize Size() const;
  // Writes bytes whole; a terminal that went away (SIGHUP) makes it fail quietly.
  void Write(std::string_view bytes);
  // Clears the screen, as after a resize.
  void Clear() { Write(caps_.clearScreen); }
  const TerminalCaps& caps() const noexcept { return caps_; }
  // Leaves raw mode and the alternate screen (also done by the destructor).
  void Restore() noexcept;

 private:
  Terminal(int in, int out, TerminalCaps caps) : in_(in), out_(out), caps_(std::move(caps)) {}
  int in_;
  int out_;
  TerminalCaps caps_;
};

}  // namespace kivext_host
