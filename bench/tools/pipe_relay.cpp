// The floor for kivext-mcp in mcp_bench: a process between the driver and the extension that
// does nothing but pass bytes, its stdin to the child's and the child's stdout to its own,
// and, like the bridge, looks again for 50 µs before it sleeps. Whatever the bridge costs
// above this program is its own work; what this program costs above calling the extension
// directly is the price of a third process on the path.
//
// Each direction has a thread of its own doing plain blocking reads and writes: a write that
// waits for room in one pipe never stops the other pipe from being drained, so any number of
// pipelined calls get through (one thread serving both directions deadlocks once the driver
// fills the child's input while the child fills the output nobody reads).
// With --block it never looks again: each read sleeps until bytes come, the floor for a process
// in the middle that does not spin.
//   pipe_relay [--block] PROGRAM [ARGS...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Waits up to 50 µs, without sleeping, for from to have bytes (or its end); then the read
// that follows blocks only when nothing came meanwhile.
void lookAgain(int from) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  pollfd p{from, POLLIN, 0};
  while (::poll(&p, 1, 0) == 0 && std::chrono::steady_clock::now() < until) {
  }
}

// Copies from to to until the end of from or an error on either side.
void relay(int from, int to, bool block) {
  char buf[65536];
  for (;;) {
    if (!block) lookAgain(from);
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !writeAll(to, buf, static_cast<std::size_t>(n))) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool block = argc > 1 && std::strcmp(argv[1], "--block") == 0;
  if (block) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fputs("usage: pipe_relay [--block] PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[1], &fa, nullptr, argv + 1, environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  // A side that has gone ends its direction with EPIPE rather than the relay (set after the
  // spawn, so that the child keeps the default).
  ::signal(SIGPIPE, SIG_IGN);

  // The end of the driver's input is passed on as the end of the child's; the child's output
  // ends when it exits, and then the relay does too, whether or not the driver is still
  // writing (the detached thread goes with the process).
  const int toChild = in[1];
  std::thread([toChild, block] {
    relay(STDIN_FILENO, toChild, block);
    ::close(toChild);
  }).detach();
  relay(out[0], STDOUT_FILENO, block);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
