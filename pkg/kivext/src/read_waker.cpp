// The wake signal and the thread that sends it.
#include "read_waker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kivext::detail {
namespace {

// The highest real-time signal: programs that use one mostly count up from the lowest.
int wakeSignal() noexcept {
  return SIGRTMAX;
}

void onWake(int) {}

// ThreadSanitizer runs a signal's handler that lands on a thread blocked in read only once
// that thread is back from it, so the end signals' handler would wait for input there: built
// with it, the watch also wakes the reader every 10 ms until the stop comes. -1 (never)
// otherwise.
#if defined(__SANITIZE_THREAD__)
constexpr int kHeldSignalTickMs = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kHeldSignalTickMs = 10;
#else
constexpr int kHeldSignalTickMs = -1;
#endif
#else
constexpr int kHeldSignalTickMs = -1;
#endif

// Installs the do-nothing handler, once per process, without SA_RESTART, so that a blocked
// read it lands on returns EINTR. False when the program has a handler of its own there.
bool installWake() noexcept {
  static const bool installed = [] {
    struct sigaction old {};
    if (::sigaction(wakeSignal(), nullptr, &old) != 0) return false;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return false;
    struct sigaction sa {};
    sa.sa_handler = &onWake;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(wakeSignal(), &sa, nullptr) == 0;
  }();
  return installed;
}

pid_t thisThread() noexcept {
  thread_local const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  return tid;
}

// Takes a wake signal already sent to the calling thread, so that it lands nowhere later.
void takePendingWakes() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, wakeSignal());
  sigset_t old;
  if (::pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return;
  const timespec none{0, 0};
  while (::sigtimedwait(&set, nullptr, &none) == wakeSignal()) {
  }
  (void)::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

std::unique_ptr<ReadWaker> ReadWaker::Start(int stopFd) noexcept {
  if (stopFd < 0 || !installWake()) return nullptr;
  int quit[2];
  if (::pipe2(quit, O_CLOEXEC) != 0) return nullptr;
  std::unique_ptr<ReadWaker> w(new (std::nothrow) ReadWaker(stopFd, quit[0], quit[1]));
  if (!w) {
    ::close(quit[0]);
    ::close(quit[1]);
    return nullptr;
  }
  try {
    w->thread_ = std::thread([raw = w.get()] { raw->watch(); });
  } catch (...) {
    return nullptr;  // the destructor closes the pipe; there is no thread to join
  }
  return w;
}

ReadWaker::ReadWaker(int stopFd, int quitRead, int quitWrite) noexcept
    : stopFd_(stopFd), quitRead_(quitRead), quitWrite_(quitWrite) {}

ReadWaker::~ReadWaker() {
  if (thread_.joinable()) {
    const char byte = 1;
    (void)!::write(quitWrite_, &byte, 1);
    thread_.join();
  }
  ::close(quitRead_);
  ::close(quitWrite_);
}

bool ReadWaker::Enter() noexcept {
  std::lock_guard lock(mu_);
  if (stopped_.load()) return false;
  reader_ = thisThread();
  return true;
}

bool ReadWaker::Leave() noexcept {
  bool stopped;
  {
    std::lock_guard lock(mu_);
    reader_ = 0;
    stopped = stopped_.load();
    if (stopped) left_ = true;
  }
  // Wakes are sent only after the stop (and on the tick, see kHeldSignalTickMs), and none
  // after this thread has left (left_ is seen under the lock they are sent under): one sent
  // before may not have landed yet.
  if (stopped || kHeldSignalTickMs > 0) takePendingWakes();
  return stopped;
}

bool ReadWaker::wake() noexcept {
  std::lock_guard lock(mu_);
  if (left_) return false;
  if (reader_ != 0) (void)::syscall(SYS_tgkill, ::getpid(), reader_, wakeSignal());
  return true;
}

void ReadWaker::watch() noexcept {
  pollfd p[2] = {{stopFd_, POLLIN, 0}, {quitRead_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(p, 2, kHeldSignalTickMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      wake();
      continue;
    }
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) != 0) break;
    if (p[0].revents != 0) return;  // closed with nothing written: no stop will come
  }
  stopped_.store(true);
  pollfd quit{quitRead_, POLLIN, 0};
  for (;;) {
    if (!wake()) return;
    // Again in a millisecond: a wake that came before the read began did not end it.
    if (::poll(&quit, 1, 1) > 0) return;
  }
}

}  // namespace kivext::detail
