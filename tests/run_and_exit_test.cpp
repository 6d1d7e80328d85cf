// How an extension program ends through RunAndExit: requests read before the end are
// answered while they make progress, a stuck one is abandoned with one diagnostic line, and
// the final error line and exit status stay as the entry's contract has them.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <kivext/testing.hpp>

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
