#include "entry.hpp"

#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <kivext/kivext.hpp>

#include "app.hpp"

namespace todo {

int runEntry() {
  auto ext = kivext::New("todo-panel", "0.3.0");
#if defined(__GLIBC__)
  // The todo handlers run one at a time under the app lock, each on whichever pool thread is
  // free. With several allocator arenas, the memory one handler freed after rendering a long
  // list is kept by its thread's arena and not reused by the next handler on another thread,
  // so the peak grew by a whole list per arena in use. One arena lets each reuse it. Set after
  // New, which caps the arenas at a few for every extension.
  static_cast<void>(::mallopt(M_ARENA_MAX, 1));
#endif
  // The app record belongs to the handlers, which the handle keeps until the process ends.
  registerHandlers(std::make_shared<app>(*ext));
  kivext::RunAndExit(*ext);
}

}  // namespace todo
