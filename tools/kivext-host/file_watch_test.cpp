#include "file_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace kivext_host {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A rebuild writes the executable in steps, on the watch's clock; the watch reports one
// change, once the file has stayed the same for the settle time after the last step, and
// none while the steps go on.
TEST(FileWatchTest, ARebuildInPiecesRestartsOnceAfterItSettles) {
  const fs::path dir =
      fs::temp_directory_path() / ("file_watch_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "ext";
  auto append = [&](const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
  };
  const struct {
    const char* name;
    int steps;
    milliseconds every;  // the time between two steps
    std::function<void(int step)> write;
  } cases[] = {
      {"appended in place, a piece a look", 8, FileWatch::kLook,
       [&](int step) {
         if (step == 0) std::ofstream(file, std::ios::binary | std::ios::trunc) << "";
         append(std::string(4096, 'a'));
       }},
      {"appended in place, two pieces a look", 12, FileWatch::kLook / 2,
       [&](int) { append(std::string(100, 'b')); }},
      {"rewritten in place, the same size each time", 6, FileWatch::kLook,
       [&](int step) {
         std::ofstream(file, std::ios::binary | std::ios::trunc)
             << std::string(64, char('c' + step));
       }},
      {"removed for longer than the settle time, then written anew", 6, FileWatch::kLook,
       [&](int step) {
         if (step == 0) fs::remove(file);
         if (step >= 3) append("d");
       }},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "old build";
    FileWatch watch(file.string());
    auto now = FileWatch::Clock::time_point{} + std::chrono::hours(1);
    int reports = 0;
    // The steps: the watch looks at every tick of 10 ms; no change may be reported meanwhile.
    auto tick = [&](milliseconds span) {
      for (milliseconds t{0}; t < span; t += milliseconds(10)) {
        now += milliseconds(10);
        if (watch.Changed(now)) ++reports;
      }
    };
    auto lastStep = now;
    for (int step = 0; step < c.steps; ++step) {
      c.write(step);
      lastStep = now;
      tick(c.every);
    }
    EXPECT_EQ(reports, 0) << c.name << ": reported while the rebuild went on";
    // Then the file stays as it is: one report, no sooner than the settle time.
    FileWatch::Clock::time_point reportedAt{};
    for (int i = 0; i < 200; ++i) {
      now += milliseconds(10);
      if (watch.Changed(now)) {
        if (reports++ == 0) reportedAt = now;
      }
    }
    EXPECT_EQ(reports, 1) << c.name;
    EXPECT_GE(reportedAt - lastStep, FileWatch::kSettle) << c.name;
    EXPECT_LE(reportedAt - lastStep, FileWatch::kLook + FileWatch::kSettle + FileWatch::kLook)
        << c.name;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kivext_host
