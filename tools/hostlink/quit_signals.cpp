/*
 * Handlers pass a signal's number as one byte through a process-wide non-blocking pipe, and Take
 * drains it outside the handler, keeping the first number so that later signals do not replace it.
 */
#include "quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kivext_host {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler reaches the pipe through these, without locks or allocation.
int gPipe[2] = {-1, -1};

void onSignal(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  // A full pipe drops the byte rather than block the handler; fd is readable by then anyway.
  [[maybe_unused]] ssize_t n = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals() {
  if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  for (int sig : kSignals) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

QuitSignals::~QuitSignals() {
  if (gPipe[0] < 0) return;
  // The handlers go first, so that none writes to a descriptor already closed or reused.
  for (int sig : kSignals) (void)::signal(sig, SIG_DFL);
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

int QuitSignals::fd() const noexcept {
  return gPipe[0];
}

int QuitSignals::Take() noexcept {
  if (gPipe[0] < 0) return first_;
  char buf[16];
  ssize_t n;
  while ((n = ::read(gPipe[0], buf, sizeof buf)) > 0) {
    if (first_ == 0) first_ = static_cast<unsigned char>(buf[0]);
  }
  return first_;
}

}  // namespace kivext_host
