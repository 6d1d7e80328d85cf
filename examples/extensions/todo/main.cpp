// todo-panel: a persistent todo list for the host, as a panel, a command and a tool.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <kivext/kivext.hpp>

#include "app.hpp"

namespace {

// How long tasks already started (keys queued behind a running key included) get to finish
// once Run has returned, so that a request read just before the end is not lost.
constexpr std::chrono::milliseconds kTaskGrace{2000};

void writeLine(int fd, std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main() {
#if defined(__GLIBC__)
  // The todo handlers run one at a time under the app lock, each on whichever pool thread is
  // free. With an allocator arena per thread, the memory one handler freed after rendering a
  // long list is kept by its thread's arena and not reused by the next handler on another
  // thread, so the peak grew by a whole list per thread. One arena lets each reuse it.
  static_cast<void>(::mallopt(M_ARENA_MAX, 1));
#endif
  // The handle and the app record are never destroyed: a task still stuck in a handler when
  // the grace time ends keeps using them until the process is gone.
  auto* handle = new std::shared_ptr<kivext::Extension>(kivext::New("todo-panel", "0.3.0"));
  auto* state = new todo::app(**handle);
  todo::registerHandlers(*state);

  const kivext::Status run = (*handle)->Run();
  static_cast<void>((*handle)->WaitForTasks(kTaskGrace));
  if (!run) {
    writeLine(STDERR_FILENO, run.error().message);
    std::_Exit(1);
  }
  std::_Exit(0);
}
