// What a running handle may take of the machine, measured from outside: this test program,
// started with KIVEXT_BOUNDS_CHILD set, becomes a small extension whose threads and memory the
// test reads from /proc/<pid>/status while it floods it with requests.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>
#include <kivext/testing.hpp>

#include "memory_measured.hpp"

namespace kivext::runtest {
namespace {

using namespace std::chrono_literals;

// Set by SIGUSR1: the "hold" handlers may return. A signal, since the test cannot reach the
// child through its input while the child has stopped reading it.
std::atomic<bool> released{false};

void release(int) {
  released = true;
}

// Tools: "nap" sleeps 2 ms, as a handler waiting on a lock or a disk; "hold" waits for SIGUSR1.
[[noreturn]] void runChild() {
  ::signal(SIGUSR1, release);
  auto ext = New("bounds", "1");
  ext->Tool("nap", "", RawJSON(), [](const RawJSON&) {
    std::this_thread::sleep_for(2ms);
    return TextResult("napped");
  });
  ext->Tool("hold", "", RawJSON(), [](const RawJSON&) {
    while (!released) std::this_thread::sleep_for(1ms);
    return TextResult("held");
  });
  const Status st = ext->Run();
  ext->WaitForTasks(20s);
  std::_Exit(st.ok() ? 0 : 1);
}

const bool kIsChild = [] {
  if (std::getenv("KIVEXT_BOUNDS_CHILD") != nullptr) runChild();
  return false;
}();

// A sanitizer keeps freed memory aside and adds its own, so memory figures mean little there;
// the thread counts and the answers are checked all the same.
using kivext::test_files::kMemoryMeasured;

std::string selfPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// Returns the number in field (e.g. "VmRSS:", in kB, or "Threads:") of /proc/pid/status.
long statusField(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (f >> key) {
    if (key == field) {
      f >> value;
      return value;
    }
    f.ignore(1 << 20, '\n');
  }
  return -1;
}

// Keeps the highest thread count of a process, sampled every millisecond on its own thread.
class ThreadPeak {
 public:
  explicit ThreadPeak(pid_t pid)
      : thread_([this, pid] {
          while (!done_) {
            peak_ = std::max(peak_.load(), statusField(pid, "Threads:"));
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~ThreadPeak() { Stop(); }
  long Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

class RunBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kIsChild);
    testing::SpawnOptions o;
    o.env = {"KIVEXT_BOUNDS_CHILD=1"};
    auto spawned = testing::ChildExtension::Spawn({selfPath()}, o);
    ASSERT_TRUE(spawned.ok()) << spawned.error().message;
    child = std::move(*spawned);
    ASSERT_TRUE(child->ReadFrameOf("ready").ok());
    idleKB = statusField(child->pid(), "VmRSS:");
  }
  void TearDown() override {
    if (!child) return;
    child->CloseInput();
    auto status = child->Wait(30s);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(*status, 0);
  }

  // Reads `n` tool results and returns how many of the ids "0".."n-1" came exactly once.
  std::size_t answeredOnce(std::size_t n) {
    std::vector<int> seen(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      auto f = child->ReadFrameOf("tool_result", "", 60s);
      if (!f.ok()) {
        ADD_FAILURE() << "after " << i << " answers: " << f.error().message;
        break;
      }
      const std::size_t id = std::strtoul(f->id.c_str(), nullptr, 10);
      if (id < n) ++seen[id];
    }
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), 1));
  }

  std::unique_ptr<testing::ChildExtension> child;
  long idleKB = 0;
};

std::string toolCall(std::size_t id, const std::string& name, const std::string& args = "{}") {
  return R"({"type":"tool_call","id":")" + std::to_string(id) + R"(","name":")" + name +
         R"(","args":)" + args + "}\n";
}

// Every request of a flood gets a thread only while fewer than the ceiling (256) are alive;
// the rest wait for one. Bounds are generous: the ceiling plus Run's, main's and a few more.
TEST_F(RunBounds, AFloodOfBlockingRequestsStaysUnderTheThreadCeiling) {
  constexpr std::size_t kCalls = 30000;
  std::string flood;
  for (std::size_t i = 0; i < kCalls; ++i) flood += toolCall(i, "nap");
  ThreadPeak peak(child->pid());
  ASSERT_TRUE(child->SendBytes(flood).ok());
  EXPECT_EQ(answeredOnce(kCalls), kCalls);
  EXPECT_LE(peak.Stop(), 256 + 8);
  if (kMemoryMeasured) {
    EXPECT_LT(statusField(child->pid(), "VmHWM:") - idleKB, 200L * 1024);
  }
}

// With every handler held, the reader stops once the requests read hold 64 MiB: the host's
// writes then wait on the full pipe, and the extension's memory stays near that bound
// however much more the host has to send. Nothing is dropped once the handlers go on.
TEST_F(RunBounds, RequestsBeyondTheMemoryBoundWaitInThePipe) {
  constexpr std::size_t kLines = 200;  // of 1 MiB each: 200 MiB in all
  const std::string big = "\"" + std::string((1 << 20) - 64, 'x') + "\"";
  std::atomic<std::size_t> written{0};
  std::thread writer([&] {
    for (std::size_t i = 0; i < kLines; ++i) {
      if (!child->SendBytes(toolCall(i, "hold", big)).ok()) return;
      ++written;
    }
  });
  // Wait until the writer stops getting on (or has written everything, the fault).
  std::size_t last = 0;
  for (int quiet = 0; quiet < 10 && written < kLines; quiet = written == last ? quiet + 1 : 0) {
    last = written;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(written.load(), kLines) << "the reader never stopped";
  const long heldKB = statusField(child->pid(), "VmHWM:") - idleKB;
  if (kMemoryMeasured) {
    EXPECT_LT(heldKB, (64L + 48) * 1024) << "kB over idle with every handler held";
  }
  ::kill(child->pid(), SIGUSR1);
  writer.join();
  ASSERT_EQ(written.load(), kLines);
  EXPECT_EQ(answeredOnce(kLines), kLines);
}

}  // namespace
}  // namespace kivext::runtest
