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
// drain takes beyond the 2 s the end waits while nothing moves, and however slowly the host
// takes the bytes of one write. Only a host that takes no byte for 10 s loses what is
// unwritten, and is told what: the replies made apart from the requests still running.
enum class Stop { kNever, kOnce, kUntilTheExtensionEnds };

// How the host reads: at most `chunk` bytes per read with `pause` between reads; and after
// `stopAfter` bytes, once, a stop of `stopFor`, or until the extension has ended.
struct Reader {
  std::size_t chunk;
  std::chrono::milliseconds pause;
  Stop stop = Stop::kNever;
  std::size_t stopAfter = 0;
  std::chrono::milliseconds stopFor{0};
};

// About 240 kB/s either way, so the drain takes longer than the end's 2 s without progress.
const Reader kSteady{6000, 25ms};
const Reader kPausing{65536, 270ms};
// 6,000 B/s: a write of 16 KiB takes longer than 2 s to go in.
const Reader kSlow{600, 100ms};
// Quick, but with one stop longer than the 2 s the end waits for requests.
const Reader kStopsFor3s{4096, 60ms, Stop::kOnce, 8192, 3000ms};
const Reader kStopsForGood{4096, 10ms, Stop::kUntilTheExtensionEnds, 8192};

struct DrainCase {
  const char* name;
  End end;
  std::vector<std::string> commands;  // sent as ids "1", "2", ...
  int notifies;                       // notify frames the commands send before their replies
  Reader reader;
  int pipeBytes = 0;       // the size of the pipe the extension writes to; 0: the system's
  std::string diagnostic;  // the one stderr line; none: nothing abandoned, every frame whole
};

void PrintTo(const DrainCase& c, std::ostream* os) {
  *os << c.name;
}

// The slow extension on two pipes of the test's own, so it can read them at its own pace.
class PacedHost {
 public:
  explicit PacedHost(int pipeBytes) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      std::abort();
    }
    if (pipeBytes > 0 && ::fcntl(out[0], F_SETPIPE_SZ, pipeBytes) < 0) std::abort();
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
  // Reads as `r` says until the extension's output ends; returns all it read.
  std::string readAll(const Reader& r) {
    std::string all;
    std::vector<char> buf(r.chunk);
    bool stopped = r.stop == Stop::kNever;
    for (;;) {
      const ssize_t n = ::read(from_, buf.data(), buf.size());
      if (n <= 0) return all;
      all.append(buf.data(), static_cast<std::size_t>(n));
      if (!stopped && all.size() >= r.stopAfter) {
        stopped = true;
        if (r.stop == Stop::kOnce) std::this_thread::sleep_for(r.stopFor);
        if (r.stop == Stop::kUntilTheExtensionEnds) (void)wait();
      }
      std::this_thread::sleep_for(r.pause);
    }
  }
  // Returns the exit status once the extension has ended, and what it wrote to stderr.
  int wait() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exitStatus_;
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
  int exitStatus_ = -1;
  int to_ = -1, from_ = -1, errors_ = -1;
};

class SlowDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(SlowDrain, FramesGoOutWholeWhileTheHostTakesBytes) {
  const DrainCase& c = GetParam();
  PacedHost host(c.pipeBytes);
  for (std::size_t i = 0; i < c.commands.size(); ++i) {
    const std::string& command = c.commands[i];
    const std::size_t space = command.find(' ');
    const std::string args = space == std::string::npos ? "" : command.substr(space + 1);
    host.send(R"({"type":"command_invoked","id":")" + std::to_string(i + 1) + R"(","name":")" +
              command.substr(0, space) + R"(","args":")" + args + "\"}\n");
  }
  if (c.end == End::kShutdown) {
    host.send(R"({"type":"shutdown"})"
              "\n");
  } else {
    host.closeInput();
  }
  const std::string out = host.readAll(c.reader);
  EXPECT_EQ(host.wait(), 0);
  const std::string errors = host.errors();
  if (!c.diagnostic.empty()) {
    EXPECT_EQ(errors, c.diagnostic + "\n");
    return;
  }
  EXPECT_EQ(errors.find("abandoned"), std::string::npos) << errors;
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n') << "the output ends inside a frame";
  int notifies = 0;
  std::vector<bool> replied(c.commands.size());
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string_view line(out.data() + start, nl - start);
    EXPECT_TRUE(line.starts_with("{") && line.ends_with("}")) << "a frame cut: " << line.size();
    if (line.starts_with(R"({"type":"notify")")) ++notifies;
    for (std::size_t i = 0; i < replied.size(); ++i) {
      const std::string reply = R"({"type":"command_response","id":")" + std::to_string(i + 1);
      if (line.starts_with(reply + "\"")) replied[i] = true;
    }
  }
  EXPECT_EQ(notifies, c.notifies);
  for (std::size_t i = 0; i < replied.size(); ++i) {
    EXPECT_TRUE(replied[i]) << "no reply to command " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RunAndExit, SlowDrain,
    ::testing::Values(
        DrainCase{"OneLargeReplySteadyAfterTheEndOfInput",
                  End::kEndOfInput,
                  {"big 600000"},
                  0,
                  kSteady,
                  0,
                  ""},
        DrainCase{"OneLargeReplyPausingAfterTheEndOfInput",
                  End::kEndOfInput,
                  {"big 600000"},
                  0,
                  kPausing,
                  0,
                  ""},
        DrainCase{
            "OneLargeReplySteadyAfterShutdown", End::kShutdown, {"big 600000"}, 0, kSteady, 0, ""},
        DrainCase{"OneLargeReplyPausingAfterShutdown",
                  End::kShutdown,
                  {"big 600000"},
                  0,
                  kPausing,
                  0,
                  ""},
        DrainCase{"ManySmallFramesSteadyAfterTheEndOfInput",
                  End::kEndOfInput,
                  {"notes 600"},
                  600,
                  kSteady,
                  0,
                  ""},
        DrainCase{"ManySmallFramesPausingAfterTheEndOfInput",
                  End::kEndOfInput,
                  {"notes 600"},
                  600,
                  kPausing,
                  0,
                  ""},
        DrainCase{"ManySmallFramesSteadyAfterShutdown",
                  End::kShutdown,
                  {"notes 600"},
                  600,
                  kSteady,
                  0,
                  ""},
        DrainCase{"ManySmallFramesPausingAfterShutdown",
                  End::kShutdown,
                  {"notes 600"},
                  600,
                  kPausing,
                  0,
                  ""},
        DrainCase{"RepliesReadAt6000BytesASecondAfterTheEndOfInput",
                  End::kEndOfInput,
                  {"big 20000", "big 20000"},
                  0,
                  kSlow,
                  4096,
                  ""},
        DrainCase{"RepliesReadAt6000BytesASecondAfterShutdown",
                  End::kShutdown,
                  {"big 20000", "big 20000"},
                  0,
                  kSlow,
                  4096,
                  ""},
        DrainCase{"RepliesReadWithAStopOf3sAfterTheEndOfInput",
                  End::kEndOfInput,
                  {"big 40000", "big 40000", "big 40000"},
                  0,
                  kStopsFor3s,
                  4096,
                  ""},
        DrainCase{"NotesReadWithAStopOf3sAfterShutdown",
                  End::kShutdown,
                  {"notes 60"},
                  60,
                  kStopsFor3s,
                  4096,
                  ""},
        DrainCase{"AHostThatStopsReadingLosesTheRestAfter10sAndIsToldWhat",
                  End::kEndOfInput,
                  {"big 40000", "big 40000", "stuck"},
                  0,
                  kStopsForGood,
                  4096,
                  "[slow] abandoned 2 replies not yet written and 1 request still running after "
                  "10 s in which the host took no byte"}),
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

// What a handler prints through C stdio is on stderr by the time its reply is read, line
// feed or not, not held in a buffer until the end.
TEST(RunAndExit, TextPrintedThroughStdioIsOnStderrBeforeTheReply) {
  auto ext = startSlow();
  ASSERT_NE(ext, nullptr);
  ASSERT_TRUE(ext->SendCommand("1", "print", "begun without a line feed, ").ok());
  ASSERT_TRUE(ext->ReadFrameOf("command_response", "1", 30s).ok());
  ASSERT_TRUE(ext->SendCommand("2", "print", "ended with one\n").ok());
  ASSERT_TRUE(ext->ReadFrameOf("command_response", "2", 30s).ok());
  // The input stays open, so only the print itself can have put the line there.
  auto line = ext->ReadDiagnostic(10s);
  ASSERT_TRUE(line.ok()) << line.error().message;
  EXPECT_EQ(*line, "begun without a line feed, ended with one");
}

}  // namespace
