// The floor for kivext-mcp in mcp_bench: a process between the driver and the extension that
// does nothing but pass bytes, its stdin to the child's and the child's stdout to its own,
// and, like the bridge, looks again for 50 µs before it sleeps. Whatever the bridge costs
// above this program is its own work; what this program costs above calling the extension
// directly is the price of a third process on the path. With --block it never looks again:
// it sleeps in poll until either side has bytes, the floor for a bridge that does not spin.
//   pipe_relay [--block] PROGRAM [ARGS...]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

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

// Copies what one read of from gives to to; false at the end of from or on an error.
bool pass(int from, int to) {
  char buf[65536];
  ssize_t n;
  do {
    n = ::read(from, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  return n > 0 && writeAll(to, buf, static_cast<std::size_t>(n));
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

  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {out[0], POLLIN, 0}};
  for (bool open = true; open;) {
    int rc = ::poll(fds, 2, block ? -1 : 0);
    const auto lookUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (rc == 0 && std::chrono::steady_clock::now() < lookUntil) rc = ::poll(fds, 2, 0);
    if (rc == 0) rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    if (fds[0].revents != 0) open = pass(STDIN_FILENO, in[1]);
    if (open && fds[1].revents != 0) open = pass(out[0], STDOUT_FILENO);
  }
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}
