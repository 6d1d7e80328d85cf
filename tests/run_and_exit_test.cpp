// How an extension program ends through RunAndExit: requests read before the end are
// answered while they make progress, a stuck one is abandoned with one diagnostic line, and
// the final error line and exit status stay as the entry's contract has them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <kivext/testing.hpp>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using kivext::testing::ChildExtension;

std::unique_ptr<ChildExtension> startSlow() {
  auto spawned = ChildExtension::Spawn({KIVEXT_SLOW_EXTENSION});
  EXPECT_TRUE(spawned.ok()) << spawned.error().message;
  if (!spawned.ok()) return nullptr;
  EXPECT_TRUE((*spawned)->Handshake().ok());
  return std::move(*spawned);
}

enum class End { kShutdown, kEndOfInput };

struct EndCase {
  const char* name;
  std::vector<std::string> commands;  // "NAME ARGS", sent as ids "1", "2", ...
  std::vector<std::string> keys;      // the texts of keys for panel "slow" (milliseconds each)
  End end;
  std::vector<std::string> answered;  // the ids whose command_response must come
  int renders;                        // panel renders that must come
  std::string diagnostic;             // the one stderr line, if any
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class Ending : public ::testing::TestWithParam<EndCase> {};

TEST_P(Ending, AnswersWhatWasReadWhileItMakesProgress) {
  const EndCase& c = GetParam();
  auto ext = startSlow();
  ASSERT_NE(ext, nullptr);
  for (std::size_t i = 0; i < c.commands.size(); ++i) {
    const std::string& cmd = c.commands[i];
    const std::size_t space = cmd.find(' ');
    ASSERT_TRUE(ext->SendCommand(std::to_string(i + 1), cmd.substr(0, space),
                                 space == std::string::npos ? "" : cmd.substr(space + 1))
                    .ok());
  }
  for (const std::string& ms : c.keys) ASSERT_TRUE(ext->SendPanelKey("slow", "rune", ms).ok());
  if (c.end == End::kShutdown) {
    ASSERT_TRUE(ext->SendShutdown().ok());
    ASSERT_TRUE(ext->ReadFrameOf("shutdown_ack", "", 10s).ok());
  } else {
    ext->CloseInput();
  }

  for (const std::string& id : c.answered) {
    auto reply = ext->ReadFrameOf("command_response", id, 30s);
    EXPECT_TRUE(reply.ok()) << "id " << id << ": " << reply.error().message;
  }
  for (int i = 0; i < c.renders; ++i) {
    auto render = ext->ReadFrameOf("panel_render", "", 30s);
    ASSERT_TRUE(render.ok()) << "render " << i + 1 << ": " << render.error().message;
    EXPECT_EQ(render->Texts("lines"), std::vector<std::string>{"keys: " + std::to_string(i + 1)});
  }
  auto status = ext->Wait(30s);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
  if (!c.diagnostic.empty()) {
    auto line = ext->ReadDiagnostic();
    ASSERT_TRUE(line.ok()) << line.error().message;
    EXPECT_EQ(*line, c.diagnostic);
  }
  auto more = ext->ReadDiagnostic(200ms);
  EXPECT_FALSE(more.ok()) << "unexpected stderr line: " << *more;
}

INSTANTIATE_TEST_SUITE_P(
    RunAndExit, Ending,
    ::testing::Values(
        EndCase{
            "SlowCommandAnsweredAfterShutdown", {"sleep 500"}, {}, End::kShutdown, {"1"}, 0, ""},
        EndCase{"SlowCommandsAnsweredAfterTheEndOfInput",
                {"sleep 300", "sleep 600", "sleep 900"},
                {},
                End::kEndOfInput,
                {"1", "2", "3"},
                0,
                ""},
        // Keys of one panel run one after the other: 3.6 s in all, longer than the 2 s the end
        // waits without progress, but never more than 0.9 s without one finishing.
        EndCase{"QueuedKeysThatKeepFinishingAreAllHandled",
                {},
                {"900", "900", "900", "900"},
                End::kEndOfInput,
                {},
                4,
                ""},
        EndCase{"AStuckRequestIsAbandonedAndSaysSo",
                {"stuck", "sleep 200"},
                {},
                End::kShutdown,
                {"2"},
                0,
                "[slow] abandoned 1 request still running after 2 s without progress"}),
    [](const auto& p) { return std::string(p.param.name); });

// A host that reads slowly once it has ended the input: what the extension is still writing
// is progress, so every frame goes out whole and nothing is abandoned, however long the
// drain takes beyond the 2 s the end waits while nothing moves.
enum class Reader { kSteady, kPausing };

struct DrainCase {
  const char* name;
  End end;
  const char* command;  // sent as id "1"
  int notifies;         // notify frames the command sends before its reply
  Reader reader;
};

void PrintTo(const DrainCase& c, std::ostream* os) {
  *os << c.name;
}

// The slow extension on two pipes of the test's own, so it can read them at its own pace.
class PacedHost {
 public:
  PacedHost() {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    char* argv[] = {const_cast<char*>(KIVEXT_SLOW_EXTENSION), nullptr};
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    for (int fd : {in[0], out[1], err[1]}) ::close(fd);
    to_ = in[1];
    from_ = out[0];
    errors_ = err[0];
  }
  ~PacedHost() {
    closeInput();
    if (pid_ > 0) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
    ::close(from_);
    ::close(errors_);
  }

  void send(const std::string& bytes) const {
    ASSERT_EQ(::write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeInput() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // Reads until the extension's output ends, at most `chunk` bytes per read with `pause`
  // between reads; returns all it read.
  std::string readAll(std::size_t chunk, std::chrono::milliseconds pause) const {
    std::string all;
    std::vector<char> buf(chunk);
    for (;;) {
      const ssize_t n = ::read(from_, buf.data(), buf.size());
      if (n <= 0) return all;
      all.append(buf.data(), static_cast<std::size_t>(n));
      std::this_thread::sleep_for(pause);
    }
  }
  // Returns the exit status once the extension has ended, and what it wrote to stderr.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() const {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(errors_, buf, sizeof buf)) > 0;) {
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1, errors_ = -1;
};

class SlowDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(SlowDrain, EveryFrameGoesOutWholeAndNothingIsAbandoned) {
  const DrainCase& c = GetParam();
  PacedHost host;
  const std::string command = c.command;
  const std::size_t space = command.find(' ');
  host.send(R"({"type":"command_invoked","id":"1","name":")" + command.substr(0, space) +
            R"(","args":")" + command.substr(space + 1) + "\"}\n");
  if (c.end == End::kShutdown) {
    host.send(R"({"type":"shutdown"})"
              "\n");
  } else {
    host.closeInput();
  }
  // About 240 kB/s either way, so the drain takes longer than the end's 2 s without progress.
  const std::string out =
      c.reader == Reader::kSteady ? host.readAll(6000, 25ms) : host.readAll(65536, 270ms);
  EXPECT_EQ(host.wait(), 0);
  const std::string errors = host.errors();
  EXPECT_EQ(errors.find("abandoned"), std::string::npos) << errors;
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n') << "the output ends inside a frame";
  int notifies = 0;
  bool replied = false;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string_view line(out.data() + start, nl - start);
    EXPECT_TRUE(line.starts_with("{") && line.ends_with("}")) << "a frame cut: " << line.size();
    if (line.starts_with(R"({"type":"notify")")) ++notifies;
    if (line.starts_with(R"({"type":"command_response","id":"1")")) replied = true;
  }
  EXPECT_EQ(notifies, c.notifies);
  EXPECT_TRUE(replied) << "no reply to the command";
}

INSTANTIATE_TEST_SUITE_P(
    RunAndExit, SlowDrain,
    ::testing::Values(DrainCase{"OneLargeReplySteadyAfterTheEndOfInput", End::kEndOfInput,
                                "big 600000", 0, Reader::kSteady},
                      DrainCase{"OneLargeReplyPausingAfterTheEndOfInput", End::kEndOfInput,
                                "big 600000", 0, Reader::kPausing},
                      DrainCase{"OneLargeReplySteadyAfterShutdown", End::kShutdown, "big 600000", 0,
                                Reader::kSteady},
                      DrainCase{"OneLargeReplyPausingAfterShutdown", End::kShutdown, "big 600000",
                                0, Reader::kPausing},
                      DrainCase{"ManySmallFramesSteadyAfterTheEndOfInput", End::kEndOfInput,
                                "notes 600", 600, Reader::kSteady},
                      DrainCase{"ManySmallFramesPausingAfterTheEndOfInput", End::kEndOfInput,
                                "notes 600", 600, Reader::kPausing},
                      DrainCase{"ManySmallFramesSteadyAfterShutdown", End::kShutdown, "notes 600",
                                600, Reader::kSteady},
                      DrainCase{"ManySmallFramesPausingAfterShutdown", End::kShutdown, "notes 600",
                                600, Reader::kPausing}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RunAndExit, AFailedRunIsOneUnprefixedLineAndStatusOne) {
  auto ext = startSlow();
  ASSERT_NE(ext, nullptr);
  ASSERT_TRUE(ext->SendCommand("1", "sleep", "300").ok());
  // The reading stops at the over-long line, so the rest of the write may find the pipe shut.
  (void)ext->SendLine(std::string(4194304, 'x'));
  auto reply = ext->ReadFrameOf("command_response", "1", 30s);
  EXPECT_TRUE(reply.ok()) << "a request read before the failure is still answered: "
                          << reply.error().message;
  auto status = ext->Wait(30s);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 1);
  auto line = ext->ReadDiagnostic();
  ASSERT_TRUE(line.ok()) << line.error().message;
  EXPECT_FALSE(line->empty());
  EXPECT_NE(line->rfind("[slow]", 0), 0u) << *line;
  EXPECT_FALSE(ext->ReadDiagnostic(200ms).ok()) << "exactly one line";
}

// The stdout guard points fd 1 at stderr, so what a handler printed through C stdio goes
// there; the buffer stdio still holds at the end must not be lost by the way the program
// ends.
TEST(RunAndExit, TextPrintedThroughStdioWithoutAFlushReachesStderr) {
  auto ext = startSlow();
  ASSERT_NE(ext, nullptr);
  ASSERT_TRUE(ext->SendCommand("1", "print", "printed, never flushed").ok());
  ASSERT_TRUE(ext->ReadFrameOf("command_response", "1", 30s).ok());
  ext->CloseInput();
  auto status = ext->Wait(30s);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
  auto line = ext->ReadDiagnostic();
  ASSERT_TRUE(line.ok()) << line.error().message;
  EXPECT_EQ(*line, "printed, never flushed");
}

}  // namespace
