#include "terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace kivext_host {
namespace {

// What the signal handlers and the atexit hook need, kept where they can reach it without
// locks or allocation.
termios gSaved{};
int gOutFd = -1;
int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gActive{false};
std::atomic<int> gQuitSignal{0};  // the last quit signal that came

// What leaves the screen, built when the terminal is entered, in a buffer the signal handlers
// can write without allocating. Bracketed paste is turned off again too, or the shell after
// the host would see the markers.
char gLeave[512];
std::size_t gLeaveSize = 0;

// Terminals that take ANSI sequences (their cursor addressing starts with CSI) are told to
// mark pastes; others might print the request.
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

void restoreNow() noexcept {
  if (!gActive.exchange(false)) return;
  (void)::tcsetattr(gOutFd, TCSAFLUSH, &gSaved);
  [[maybe_unused]] ssize_t n = ::write(gOutFd, gLeave, gLeaveSize);
}

void onNotify(int sig) {
  const int saved = errno;
  if (sig != SIGWINCH) gQuitSignal.store(sig);
  const char byte = sig == SIGWINCH ? kSignalResize : kSignalQuit;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

void onFatal(int sig) {
  restoreNow();
  (void)::signal(sig, SIG_DFL);
  (void)::raise(sig);
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

kivext::Result<std::unique_ptr<Terminal>> Terminal::Enter(int inFd, int outFd, TerminalCaps caps) {
  if (gActive.load()) return kivext::Error{"the terminal is in use already"};
  termios saved{};
  if (::tcgetattr(outFd, &saved) != 0) {
    return kivext::Error{"not a terminal: " + std::generic_category().message(errno)};
  }
  if (gSignalPipe[0] < 0) {
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      return kivext::Error{"pipe: " + std::generic_category().message(errno)};
    }
    static bool hooked = false;
    if (!hooked) {
      (void)std::atexit([] { restoreNow(); });
      hooked = true;
    }
  }
  gSaved = saved;
  gOutFd = outFd;
  const bool ansi = caps.cursorAddress.starts_with("\x1b[");
  std::string leave = (ansi ? std::string(kPasteOff) : std::string()) + caps.normal +
                      caps.showCursor + caps.leaveScreen;
  gLeaveSize = std::min(leave.size(), sizeof gLeave);
  std::memcpy(gLeave, leave.data(), gLeaveSize);

  termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(outFd, TCSAFLUSH, &raw) != 0) {
    return kivext::Error{"cannot set raw mode: " + std::generic_category().message(errno)};
  }
  gActive = true;

  install(SIGWINCH, onNotify, SA_RESTART);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) install(sig, onNotify, SA_RESTART);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) install(sig, onFatal, SA_RESETHAND);

  // Bracketed paste: the terminal marks pasted text, so a paste is never taken for keys.
  const std::string enter =
      caps.enterScreen + caps.clearScreen + (ansi ? std::string(kPasteOn) : std::string());
  auto term = std::unique_ptr<Terminal>(new Terminal(inFd, outFd, std::move(caps)));
  term->Write(enter);
  return term;
}

Terminal::~Terminal() {
  Restore();
}

void Terminal::Restore() noexcept {
  restoreNow();
  for (int sig : {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) (void)::signal(sig, SIG_DFL);
}

int Terminal::QuitSignal() const noexcept {
  return gQuitSignal.load();
}

int Terminal::signalFd() const noexcept {
  return gSignalPipe[0];
}

std::string Terminal::ReadSignals() {
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(gSignalPipe[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TerminalSize Terminal::Size() const {
  winsize ws{};
  TerminalSize size;
  if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    size.rows = ws.ws_row;
    size.cols = ws.ws_col;
  }
  return size;
}

void Terminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(out_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace kivext_host
