// RunAndExit: the end of an extension program, so that no extension writes it by hand.
#include <kivext/run_and_exit.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extension_impl.hpp"
#include "sys_io.hpp"
#include "task_pool.hpp"

// Under LeakSanitizer the leak check normally runs from an exit handler, which _Exit skips;
// calling it here keeps the check for programs that end this way. Absent otherwise.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace kivext {
namespace {

using Clock = std::chrono::steady_clock;

// How long the end waits with no request finishing before it gives up on the rest. Requests
// that make progress are waited for however long they take together.
constexpr std::chrono::milliseconds kStallLimit{2000};

// Returns the number of requests still running once the rest have finished or stalled.
std::size_t waitWhileProgressing(detail::ExtensionImpl& m) {
  std::size_t left = m.inFlight.Count();
  Clock::time_point lastProgress = Clock::now();
  while (left > 0) {
    m.pool->RetryStart();
    const std::size_t now = m.inFlight.WaitForProgress(detail::kRetryStartPause);
    if (now < left) {
      left = now;
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress >= kStallLimit) {
      break;
    }
  }
  return left;
}

}  // namespace

int RunAndExit(Extension& ext) {
  const Status st = ext.Run();
  detail::ExtensionImpl& m = detail::implOf(ext);
  if (const std::size_t abandoned = waitWhileProgressing(m); abandoned > 0) {
    ext.Logf("abandoned %d request%s still running after %d s without progress", abandoned,
             abandoned == 1 ? "" : "s", kStallLimit.count() / 1000);
  }
  if (!st.ok()) (void)detail::writeAll(m.errOut, st.error().message + "\n");
  std::fflush(nullptr);  // what the program printed through stdio, which _Exit would drop
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  std::_Exit(st.ok() ? EXIT_SUCCESS : EXIT_FAILURE);
}

}  // namespace kivext
