// RunAndExit: the end of an extension program, so that no extension writes it by hand.
#include <kivext/run_and_exit.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "extension_impl.hpp"
#include "sys_io.hpp"
#include "task_pool.hpp"

// Under LeakSanitizer the leak check normally runs from an exit handler, which _Exit skips;
// calling it here keeps the check for programs that end this way. Absent otherwise.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace kivext {
namespace {

using Clock = std::chrono::steady_clock;

// How long the end waits with nothing moving (no request finishing, no byte of a frame
// written) before it gives up on the rest. Requests and a host draining a long reply that
// make progress are waited for however long they take together.
constexpr std::chrono::milliseconds kStallLimit{2000};

// Waits while the requests still running or the frames still going out make progress, then
// takes the write lock for good, so that no frame begins that the end would cut. Returns
// the number of requests abandoned. A frame being written when nothing has moved for
// kStallLimit (a host that no longer reads, though it keeps its end open) is cut; one whose
// host has gone fails its write and ends there.
std::size_t waitWhileProgressing(detail::ExtensionImpl& m) {
  std::size_t left = m.inFlight.Count();
  std::uint64_t written = m.output.BytesWritten();
  Clock::time_point lastProgress = Clock::now();
  for (;;) {
    if (left == 0 && m.output.TryCloseForExit()) return 0;
    if (Clock::now() - lastProgress >= kStallLimit) {
      (void)m.output.TryCloseForExit();
      return left;
    }
    m.pool->RetryStart();
    // With no request left, only a frame from some other thread is still going out.
    if (left == 0) std::this_thread::sleep_for(detail::kRetryStartPause);
    const std::size_t now = m.inFlight.WaitForProgress(detail::kRetryStartPause);
    const std::uint64_t bytes = m.output.BytesWritten();
    if (now < left || bytes != written) lastProgress = Clock::now();
    left = now;
    written = bytes;
  }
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
