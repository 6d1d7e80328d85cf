// A signal to kivext-host in script mode ends the run in order: the transcript says so, the
// extension is shut down, its process group ended, and the host exits with 128 + the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "host_process.hpp"

#ifdef KIVEXT_HOST

namespace {

namespace fs = std::filesystem;
using host_tests::TempDir;
using Clock = std::chrono::steady_clock;

// Runs the host on a two-command script against a fake extension and sends it a signal in the
// middle of the run. The host's stdout comes back through a pipe into one growing transcript,
// which serves twice: the row's trigger text in it decides when the signal goes out, and after the
// end of output the row's expected texts are searched in it. The parent has to close its own write
// end before reading, or the end of output would never come. A 30-second deadline bounds the read
// loop, and past it the host is killed before it is waited for.
std::string fake(const char* name) {
  return (fs::path(KIVEXT_TESTS_DIR) / "fake_extensions" / name).string();
}

struct SignalCase {
  const char* name;
  const char* extension;  // a fake extension
  int sig;
  const char* signalWhen;             // sent once the transcript holds this text
  std::vector<std::string> expected;  // texts the transcript then holds, in this order
};

// GoogleTest finds this by argument-dependent lookup and names the row in its messages instead of
// dumping the struct's bytes.
void PrintTo(const SignalCase& row, std::ostream* os) {
  *os << row.name;
}

class ScriptSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ScriptSignalTest, IsReportedAndEndsTheRunInOrder) {
  const auto& c = GetParam();
  TempDir tmp;
  const fs::path script = tmp.path() / "script";
  // The unnamed stream is closed at the end of the statement, so the script is complete on disk
  // before the host starts.
  std::ofstream(script) << "command waits-for-ever\ncommand never-run\n";
  // The 60000 ms timeout lies beyond the test's own 30 s, so the signal, not a timeout, has to end
  // the wait.
  std::vector<std::string> args = {KIVEXT_HOST,     "--data-dir", (tmp.path() / "data").string(),
                                   "--timeout",     "60000",      "--script",
                                   script.string(), "--",         fake(c.extension)};
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);

  std::string transcript;
  bool signalled = false;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    // The text may arrive split over several reads, so the whole transcript is searched, not the
    // last piece.
    if (!signalled && transcript.find(c.signalWhen) != std::string::npos) {
      ::kill(pid, c.sig);
      signalled = true;
    }
    pollfd p{out[0], POLLIN, 0};
    if (Clock::now() > deadline) break;
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    transcript.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (Clock::now() > deadline) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);

  ASSERT_TRUE(signalled) << transcript;
  // The host must exit by itself with the code, for example 128 + 15 = 143 for SIGTERM; death by
  // the signal would make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig)
      << "wait status " << status << "\n"
      << transcript;
  // Moves past each match, so a text that shows up only before its predecessor counts as missing.
  std::size_t from = 0;
  for (const auto& text : c.expected) {
    const std::size_t at = transcript.find(text, from);
    EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << text << "\n" << transcript;
    if (at != std::string::npos) from = at + text.size();
  }
  EXPECT_EQ(transcript.find("never-run"), std::string::npos) << transcript;
}

// The first text stops before the signal's name, so the SIGINT, SIGTERM and SIGHUP rows can share
// the list.
const std::vector<std::string> kWhileWaiting = {
    "!! interrupted by ",
    "; the rest of the script is skipped",
    "> {\"type\":\"shutdown\"}",
    "< {\"type\":\"shutdown_ack\"}",
    "== the extension exited with status 0",
    "== the host ended the processes the extension left running in its process group"};

INSTANTIATE_TEST_SUITE_P(
    Signals, ScriptSignalTest,
    ::testing::Values(SignalCase{"sigint_while_waiting", "leaves_a_child.sh", SIGINT,
                                 "\"name\":\"waits-for-ever\"", kWhileWaiting},
                      SignalCase{"sigterm_while_waiting", "leaves_a_child.sh", SIGTERM,
                                 "\"name\":\"waits-for-ever\"", kWhileWaiting},
                      SignalCase{"sighup_while_waiting", "leaves_a_child.sh", SIGHUP,
                                 "\"name\":\"waits-for-ever\"", kWhileWaiting},
                      SignalCase{"sigterm_while_starting",
                                 "never_ready.sh",
                                 SIGTERM,
                                 "\"name\":\"never-ready\"",
                                 {"!! interrupted by SIGTERM while the extension was starting"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

#else
TEST(ScriptSignalTest, NeedsTheHost) {
  GTEST_SKIP() << "kivext-host is not part of this build";
}
#endif
