// todo-panel: a persistent todo list for the host, as a panel, a command and a tool.
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <kivext/kivext.hpp>

#include "app.hpp"

int main() {
#if defined(__GLIBC__)
  // The todo handlers run one at a time under the app lock, each on whichever pool thread is
  // free. With an allocator arena per thread, the memory one handler freed after rendering a
  // long list is kept by its thread's arena and not reused by the next handler on another
  // thread, so the peak grew by a whole list per thread. One arena lets each reuse it.
  static_cast<void>(::mallopt(M_ARENA_MAX, 1));
#endif
  auto ext = kivext::New("todo-panel", "0.3.0");
  // The app record belongs to the handlers, which the handle keeps until the process ends.
  todo::registerHandlers(std::make_shared<todo::app>(*ext));
  return kivext::RunAndExit(*ext);
}
