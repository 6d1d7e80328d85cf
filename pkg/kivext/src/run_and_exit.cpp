// RunAndExit: the end of an extension program, so that no extension writes it by hand.
#include <kivext/run_and_exit.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "extension_impl.hpp"
#include "mcp_http_serve.hpp"
#include "sys_io.hpp"
#include "task_pool.hpp"

// Under LeakSanitizer the leak check normally runs from an exit handler, which _Exit skips;
// calling it here keeps the check for programs that end this way. Absent otherwise.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace kivext {
namespace {

using Clock = std::chrono::steady_clock;

// How long the end waits for requests still running while nothing moves (no request
// finishing, no byte of a frame written or taken by the host) before it gives them up.
constexpr std::chrono::milliseconds kStallLimit{2000};

// How long it waits for frames already made (a reply whose handler has returned, a frame a
// thread is writing or waiting to write) while the host takes no byte at all. A host that
// holds the pipe open and reads at any rate gets every one of them, however long that takes;
// one that wants the extension gone sooner ends it.
constexpr std::chrono::milliseconds kOutputStallLimit{10000};

// What the end gave up on, and after which limit.
struct GivenUp {
  std::size_t replies = 0;  // made, not yet written whole
  std::size_t running = 0;  // requests whose handler had not made its reply
  std::size_t frames = 0;   // frames of either kind, or of none (another thread's), unwritten
  bool outputStalled = false;
};

// Waits while the requests still running or the frames still going out make progress, then
// takes the write lock for good, so that no frame begins that the end would cut. A frame
// being written is finished while the host takes bytes; it is cut only when the host has
// taken none for kOutputStallLimit (one whose host has gone fails its write and ends there).
// Requests still running, with nothing unwritten, are given up after kStallLimit without a
// request finishing or a byte moving.
GivenUp waitWhileProgressing(detail::ExtensionImpl& m) {
  std::size_t left = m.inFlight.Count();
  std::uint64_t written = m.output.BytesWritten();
  std::int64_t unread = m.output.BytesUnread();
  std::size_t unwrittenBefore = 0;
  Clock::time_point lastMove = Clock::now();
  Clock::time_point lastProgress = lastMove;
  for (;;) {
    const std::size_t unwritten = m.output.FramesUnwritten();
    if (left == 0 && unwritten == 0 && m.output.TryCloseForExit()) return {};
    const Clock::time_point now = Clock::now();
    // A frame made after a quiet spell gets the whole limit from its making.
    if (unwritten > 0 && unwrittenBefore == 0) lastMove = now;
    unwrittenBefore = unwritten;
    if (unwritten > 0) {
      if (now - lastMove >= kOutputStallLimit) {
        const std::size_t writing = m.output.RepliesInWrite();
        GivenUp g{m.output.RepliesUnwritten(), left > writing ? left - writing : 0,
                  m.output.FramesUnwritten(), true};
        (void)m.output.TryCloseForExit();
        return g;
      }
    } else if (now - lastProgress >= kStallLimit && m.output.TryCloseForExit()) {
      // Not closed while a frame has just begun: that one goes out under the rule above.
      return GivenUp{0, left, 0, false};
    }
    m.pool->RetryStart();
    // With no request left, only frames already made are still going out.
    if (left == 0) std::this_thread::sleep_for(detail::kRetryStartPause);
    const std::size_t count = m.inFlight.WaitForProgress(detail::kRetryStartPause);
    const std::uint64_t bytes = m.output.BytesWritten();
    const std::int64_t queued = m.output.BytesUnread();
    if (bytes != written || queued != unread) lastMove = lastProgress = Clock::now();
    if (count < left) lastProgress = Clock::now();
    left = count;
    written = bytes;
    unread = queued;
  }
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The one line saying what the end gave up on, or nothing when it gave up on nothing.
std::string givenUpLine(const GivenUp& g) {
  if (!g.outputStalled) {
    if (g.running == 0) return "";
    return "abandoned " + counted(g.running, "request", "requests") + " still running after " +
           std::to_string(kStallLimit.count() / 1000) + " s without progress";
  }
  std::string what;
  if (g.replies > 0) what = counted(g.replies, "reply", "replies") + " not yet written";
  if (g.running > 0) {
    if (!what.empty()) what += " and ";
    what += counted(g.running, "request", "requests") + " still running";
  }
  if (what.empty()) what = counted(g.frames, "frame", "frames") + " not yet written";
  return "abandoned " + what + " after " + std::to_string(kOutputStallLimit.count() / 1000) +
         " s in which the host took no byte";
}

}  // namespace

int RunAndExit(Extension& ext) {
  const Status st = ext.Run();
  detail::ExtensionImpl& m = detail::implOf(ext);
  if (const std::string line = givenUpLine(waitWhileProgressing(m)); !line.empty()) {
    ext.Logf("%s", line);
  }
  // Serving HTTP, what the end let out is still on its way to the clients.
  if (m.mcpHttp) m.mcpHttp->Finish();
  if (!st.ok()) (void)detail::writeAll(m.errOut, st.error().message + "\n");
  std::fflush(nullptr);  // what the program printed through stdio, which _Exit would drop
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  std::_Exit(st.ok() ? EXIT_SUCCESS : EXIT_FAILURE);
}

}  // namespace kivext
