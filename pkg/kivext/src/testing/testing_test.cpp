// The test harness itself: the example of its header, reading and waiting, and children.
#include <kivext/testing.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <kivext/replies.hpp>

namespace kivext::testing {
namespace {

using namespace std::chrono_literals;

// Creation failure is recorded with EXPECT because ASSERT returns without a value and so cannot be
// used in a function that returns a pointer. The caller then gets null, which the tests here
// dereference without a check.
std::unique_ptr<InProcessExtension> makeDemo() {
  auto made = InProcessExtension::Create("demo", "1.0");
  EXPECT_TRUE(made.ok()) << made.error().message;
  return made.ok() ? std::move(*made) : nullptr;
}

TEST(Harness, HeaderExampleWorksAsDocumented) {
  auto made = kivext::testing::InProcessExtension::Create("demo", "1.0");
  ASSERT_TRUE(made.ok()) << made.error().message;
  auto& ext = *made;
  ext->handle().Command("hi", "say hi", [](const std::string&) { return kivext::Errorf("hi"); });
  ext->Start();
  auto startup = ext->Handshake();
  ASSERT_TRUE(startup.ok()) << startup.error().message;
  kivext::Status sent = ext->SendCommand("1", "hi", "");  // fails once the input closed
  ASSERT_TRUE(sent.ok());
  // Handshake has already taken every line up to and including ready and returned them in startup,
  // so the search meets only what the extension wrote after them.
  auto reply = ext->ReadFrameOf("command_response", "1", std::chrono::seconds(5));
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->line, R"({"type":"command_response","id":"1","action":"noop","error":"hi"})");
  EXPECT_EQ(reply->Text("error"), "hi");
  ext->CloseInput();
  // Wait answers on two levels: the outer result says whether Run returned in time, the inner
  // status is what Run itself returned. Closing the input comes first, since Run goes on while it
  // is open.
  auto status = ext->Wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->ok());
}

TEST(Harness, ReadFrameOfKeepsWhatItPassesOver) {
  auto ext = makeDemo();
  ext->handle().Command("c", "", [](const std::string&) { return Errorf("x"); });
  ext->Start();
  // Handshake would hand back the startup frames itself; ReadFrameOf instead puts the ones before
  // ready on the skipped list, which is what this test looks at.
  auto ready = ext->ReadFrameOf("ready");
  ASSERT_TRUE(ready.ok());
  std::vector<OutFrame> skipped = ext->Skipped();
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].type, "hello");
  EXPECT_EQ(skipped[1].type, "register_command");
  EXPECT_TRUE(ext->Skipped().empty()) << "Skipped forgets what it returned";

  ASSERT_TRUE(ext->SendCommand("a", "c", "").ok());
  ASSERT_TRUE(ext->SendCommand("b", "c", "").ok());
  // Asking for the second command first makes the search pass over the reply to "a" if that one
  // was written earlier.
  auto b = ext->ReadFrameOf("command_response", "b");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->id, "b");
  // "a" may have been answered before or after "b": either passed over or still to come.
  std::vector<OutFrame> rest = ext->Skipped();
  // An empty list means "b" was answered first, so the reply to "a" is read from the queue, until
  // 200 ms pass without a new line.
  if (rest.empty()) rest = ext->ReadAvailable(200ms);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].id, "a");

  // An empty id matches any id, so only the type has to differ for this to time out.
  auto none = ext->ReadFrameOf("tool_result", "", 50ms);
  EXPECT_FALSE(none.ok());
  EXPECT_FALSE(ext->ReadFrame(20ms).ok());
  EXPECT_FALSE(ext->ReadDiagnostic(20ms).ok());
}

TEST(Harness, WaitTimesOutWhileRunIsGoing) {
  auto ext = makeDemo();
  EXPECT_FALSE(ext->Wait(10ms).ok()) << "not started";
  ext->Start();
  EXPECT_FALSE(ext->Wait(50ms).ok()) << "input still open";
  ext->CloseInput();
  EXPECT_TRUE(ext->Wait().ok());
  // CloseInput set the descriptor to -1, so the send is refused before any write is tried.
  EXPECT_FALSE(ext->SendLine("{}").ok()) << "input closed";
}

struct ChildCase {
  const char* name;
  std::vector<std::string> argv;
  SpawnOptions options;
  std::vector<std::string> input;  // lines sent, then the input is closed
  std::vector<std::string> out;    // stdout lines expected, in order
  std::vector<std::string> err;    // stderr lines expected, in order
  // The exit status, or 128 plus the signal number for a child ended by a signal.
  int exit;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ChildCase& c, std::ostream* os) {
  *os << c.name;
}

class Children : public ::testing::TestWithParam<ChildCase> {};

// All input is sent and closed before any output is read. The reader thread of HostEnd empties
// both pipes meanwhile, so a child that echoes as it reads does not stall on a full one.
TEST_P(Children, SpeakOverTheirStandardStreams) {
  const ChildCase& c = GetParam();
  auto child = ChildExtension::Spawn(c.argv, c.options);
  ASSERT_TRUE(child.ok()) << child.error().message;
  for (const std::string& line : c.input) ASSERT_TRUE((*child)->SendLine(line).ok());
  (*child)->CloseInput();
  for (const std::string& want : c.out) {
    auto got = (*child)->ReadFrame();
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->line, want);
  }
  for (const std::string& want : c.err) {
    auto got = (*child)->ReadDiagnostic();
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, want);
  }
  auto status = (*child)->Wait();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, c.exit);
  // One read past the expected lines must fail, which catches extra output; end->line is evaluated
  // only if a frame did come.
  auto end = (*child)->ReadFrame();
  EXPECT_FALSE(end.ok()) << "output has ended: " << end->line;
}

// LastLineWithoutLineFeed relies on the line queue counting an unfinished last line once the
// stream ends, so "abc" arrives as a frame.
INSTANTIATE_TEST_SUITE_P(
    Harness, Children,
    ::testing::Values(
        ChildCase{"EchoAndExitStatus",
                  {"sh", "-c", "while read -r l; do echo \"$l\"; done; echo bye >&2; exit 3"},
                  {},
                  {R"({"type":"x","id":"7"})", "plain"},
                  {R"({"type":"x","id":"7"})", "plain"},
                  {"bye"},
                  3},
        ChildCase{"LastLineWithoutLineFeed", {"sh", "-c", "printf abc"}, {}, {}, {"abc"}, {}, 0},
        ChildCase{"EnvironmentAndDirectory",
                  {"sh", "-c", "echo \"$KIVEXT_HARNESS_X\" \"$(pwd)\""},
                  {{"KIVEXT_HARNESS_X=set"}, "/", {}, {}},
                  {},
                  {"set /"},
                  {},
                  0},
        ChildCase{"SignalEndsIt", {"sh", "-c", "kill -TERM $$"}, {}, {}, {}, {}, 128 + SIGTERM}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Harness, OutFrameCarriesTypeAndID) {
  auto child = ChildExtension::Spawn({"sh", "-c", "read -r l; echo \"$l\"; echo nojson"});
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE((*child)->SendLine(R"({"id":"9","type":"t","more":[1]})").ok());
  auto f = (*child)->ReadFrame();
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->type, "t");
  EXPECT_EQ(f->id, "9");
  auto g = (*child)->ReadFrame();
  ASSERT_TRUE(g.ok());
  // A line that does not decode as a frame is still delivered whole, with its type and id left
  // empty.
  EXPECT_EQ(g->line, "nojson");
  EXPECT_EQ(g->type, "");
}

TEST(Harness, SpawningAMissingProgramFails) {
  auto child = ChildExtension::Spawn({"/nonexistent/kivext-program"});
  ASSERT_FALSE(child.ok());
  EXPECT_NE(child.error().message.find("/nonexistent/kivext-program"), std::string::npos);
}

TEST(Harness, SendingToAChildThatEndedFailsWithoutKillingUs) {
  auto child = ChildExtension::Spawn({"sh", "-c", "exit 0"});
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE((*child)->Wait().ok());
  // With the child gone, the write fails with EPIPE; the SIGPIPE it raises is blocked and consumed
  // in writeFully, so the test process survives to see the error.
  EXPECT_FALSE((*child)->SendLine(std::string(1 << 17, 'x')).ok());
}

TEST(Harness, KillAndWaitTimeout) {
  auto child = ChildExtension::Spawn({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  // A wait that times out leaves the child running and can be repeated: the second one, after the
  // kill, gets 128 + 9 = 137.
  EXPECT_FALSE((*child)->Wait(30ms).ok());
  (*child)->Kill(SIGKILL);
  auto status = (*child)->Wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 128 + SIGKILL);
}

TEST(Harness, RunsAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing user needs root";
  SpawnOptions o;
  o.uid = 65534;
  o.gid = 65534;
  // Only the user is checked, as id -u does not print the group.
  auto child = ChildExtension::Spawn({"id", "-u"}, o);
  ASSERT_TRUE(child.ok()) << child.error().message;
  auto f = (*child)->ReadFrame();
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->line, "65534");
}

}  // namespace
}  // namespace kivext::testing
