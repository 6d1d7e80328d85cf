// The self-pipe behind endSignalsFd: the handler runs on whatever thread the signal lands on,
// so it does nothing but what is safe there (a write, a sigaction, a raise).
#include "end_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kivext::detail {
namespace {

// Both ends are written once, before the handlers go in, and never closed.
int pipeRead = -1;
int pipeWrite = -1;
std::atomic<bool> signalled{false};

void onEndSignal(int sig) {
  if (signalled.exchange(true)) {
    // The second one: the end is taking too long for whoever sends it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(sig, &dfl, nullptr);
    (void)::raise(sig);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  // The pipe is non-blocking and gets one byte ever, so this never waits nor fills it.
  (void)!::write(pipeWrite, &byte, 1);
  errno = saved;
}

int install() noexcept {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  pipeRead = fds[0];
  pipeWrite = fds[1];
  struct sigaction sa {};
  sa.sa_handler = &onEndSignal;
  sigemptyset(&sa.sa_mask);
  // Restarted, so that a handler's own system calls never see EINTR for it.
  sa.sa_flags = SA_RESTART;
  int installed = 0;
  for (const int sig : {SIGINT, SIGTERM}) {
    // Only where the action is the default: one ignored since the start (a job in the
    // background, nohup) stays ignored, and a handler the program installed itself is kept.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    if (::sigaction(sig, &sa, nullptr) == 0) ++installed;
  }
  return installed > 0 ? pipeRead : -1;
}

}  // namespace

int endSignalsFd() noexcept {
  static const int fd = install();
  return fd;
}

}  // namespace kivext::detail
