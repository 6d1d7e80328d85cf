// The harness's reading aids: frames read back by key and as records, the handshake in one
// call, a read that expects silence, "ended" told from "timed out", and SIGPIPE left alone.
#include <kivext/testing.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <kivext/replies.hpp>

namespace kivext::testing {
namespace {

using namespace std::chrono_literals;

// Fills in only the raw line and parses nothing. The path readers (Field, Has, Text, Flag, Texts)
// are tested on such a frame as it is; tests that decode a whole record also set type by hand.
OutFrame frameOf(std::string line) {
  OutFrame f;
  f.line = std::move(line);
  return f;
}

// One row: a line, a path into it, and what each reader must return for that path. The readers
// share a row so that their differences show: for "step":3 Field gives the bytes 3 while Text
// gives nothing, because the value is not a string.
struct FieldCase {
  const char* name;
  std::string line;
  std::string path;
  // The value's bytes exactly as they stand in the line, quotes and escapes included. Empty means
  // the path must not be found, and the expected result of Has is derived from that.
  std::string field;  // Field(path).bytes()
  // The decoded string; empty both for a missing value and for one that is not a string.
  std::string text;   // Text(path)
  bool flag;          // Flag(path)
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << c.name;
}

class FrameFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FrameFields, ReadByPath) {
  const FieldCase& c = GetParam();
  const OutFrame f = frameOf(c.line);
  EXPECT_EQ(f.Field(c.path).bytes(), c.field);
  EXPECT_EQ(f.Has(c.path), !c.field.empty());
  EXPECT_EQ(f.Text(c.path), c.text);
  EXPECT_EQ(f.Flag(c.path), c.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Harness, FrameFields,
    ::testing::Values(
        FieldCase{"TopLevelText", R"({"type":"notify","level":"error","message":"m"})", "level",
                  R"("error")", "error", false},
        FieldCase{"EscapesAreUndone", R"({"type":"notify","message":"a\u003cb\n\"c\""})", "message",
                  R"("a\u003cb\n\"c\"")", "a<b\n\"c\"", false},
        FieldCase{"FlagTrue", R"({"type":"event_intercept_response","id":"1","block":true})",
                  "block", "true", "", true},
        FieldCase{"AbsentFlagIsFalse", R"({"type":"event_intercept_response","id":"1"})", "block",
                  "", "", false},
        FieldCase{"NestedPath",
                  R"({"type":"command_response","open_panel":{"id":"p","title":"T"}})",
                  "open_panel.title", R"("T")", "T", false},
        FieldCase{"RawValueAsItStands", R"({"modified_args":{"a": [1, 2]}})", "modified_args",
                  R"({"a": [1, 2]})", "", false},
        FieldCase{"LaterKeyWins", R"({"reason":"first","reason":"second"})", "reason",
                  R"("second")", "second", false},
        FieldCase{"KeysMatchExactly", R"({"Reason":"x"})", "reason", "", "", false},
        FieldCase{"NumberIsNoText", R"({"step":3})", "step", "3", "", false},
        FieldCase{"PathThroughAText", R"({"id":"x"})", "id.more", "", "", false},
        FieldCase{"NotJson", "plain words", "type", "", "", false},
        FieldCase{"CutOffLine", R"({"type":"notify","message":"m")", "type", "", "", false}),
    [](const auto& p) { return std::string(p.param.name); });

// A plain TEST beside the parameterised suite of the same name; that one is registered as
// Harness/FrameFields, so the two do not clash.
TEST(FrameFields, TextsReadsAListOfStrings) {
  const OutFrame f = frameOf(R"({"type":"panel_render","lines":["a","\u00e9",""],"n":[1]})");
  EXPECT_EQ(f.Texts("lines"), (std::vector<std::string>{"a", "\xc3\xa9", ""}));
  EXPECT_TRUE(f.Texts("n").empty()) << "not strings";
  EXPECT_TRUE(f.Texts("missing").empty());
}

TEST(FrameRecords, DecodeIntoThePublicRecords) {
  OutFrame reply =
      frameOf(R"({"type":"command_response","id":"1","action":"open_panel","open_panel":)"
              R"({"id":"p","title":"T","lines":["a"],"footer":"f"},"error":"e"})");
  reply.type = "command_response";
  Result<Response> r = reply.AsResponse();
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The builder call takes no error text, so the expected error is set on the record afterwards.
  Response want = OpenPanel("p", "T", {"a"}, "f");
  want.Error = "e";
  EXPECT_EQ(*r, want);

  OutFrame tool =
      frameOf(R"({"type":"tool_result","id":"2","content":[{"type":"text","text":"x"}],)"
              R"("is_error":true})");
  tool.type = "tool_result";
  Result<ToolResult> t = tool.AsToolResult();
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(*t, TextErrorResult("x"));

  OutFrame render = frameOf(R"({"type":"panel_render","panel_id":"p","lines":["a","b"]})");
  render.type = "panel_render";
  Result<Panel> p = render.AsPanelRender();
  ASSERT_TRUE(p.ok()) << p.error().message;
  // The line carries only panel_id and lines; the two members it does not supply must come out
  // empty.
  EXPECT_EQ(*p, (Panel{"p", "", {"a", "b"}, ""}));

  OutFrame answer = frameOf(
      R"({"type":"event_intercept_response","id":"3","reason":"r","modified_args":{"a":1}})");
  answer.type = "event_intercept_response";
  Result<InterceptAnswer> a = answer.AsInterceptAnswer();
  ASSERT_TRUE(a.ok()) << a.error().message;
  // The line has no "block", which must decode as false, and modified_args must stay raw JSON.
  EXPECT_EQ(*a, (InterceptAnswer{false, "r", RawJSON(R"({"a":1})"), ""}));

  // A frame of another kind must be refused, with its actual type named in the message.
  Result<Response> wrong = render.AsResponse();
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().message.find("panel_render"), std::string::npos) << wrong.error().message;
}

// Reports a failed Create with EXPECT because ASSERT returns without a value and so compiles only
// in void functions.
std::unique_ptr<InProcessExtension> makeDemo() {
  auto made = InProcessExtension::Create("demo", "1.0");
  EXPECT_TRUE(made.ok()) << made.error().message;
  return made.ok() ? std::move(*made) : nullptr;
}

TEST(Handshake, ReadsTheStartUpFramesThenAcknowledges) {
  auto ext = makeDemo();
  Extension& h = ext->handle();
  // The model is read when the command runs, not when it is registered, so the reply shows whether
  // the acknowledgement's host info arrived.
  h.Command("model", "", [&h](const std::string&) { return Display(h.Host().Model); });
  h.OnEvent("turn_end", [](const Event&) {});
  ext->Start();
  HostInfo info = TestHostInfo();
  info.Model = "m-1";
  auto startup = ext->Handshake(info);
  ASSERT_TRUE(startup.ok()) << startup.error().message;
  std::vector<std::string> types;
  for (const OutFrame& f : *startup) types.push_back(f.type);
  EXPECT_EQ(types, (std::vector<std::string>{"hello", "register_command", "subscribe", "ready"}));
  // The reader stores hello_ack before it reads the command that follows it.
  ASSERT_TRUE(ext->SendCommand("1", "model", "").ok());
  auto reply = ext->ReadFrameOf("command_response", "1");
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->Text("display"), "m-1");
}

TEST(Handshake, FailsWhenNoReadyComes) {
  // After its one frame the shell becomes cat, which keeps the output open. Handshake therefore
  // runs into its 100 ms limit instead of meeting the end of the output.
  auto child = ChildExtension::Spawn({"sh", "-c", R"(echo '{"type":"hello"}'; exec cat)"});
  ASSERT_TRUE(child.ok()) << child.error().message;
  auto startup = (*child)->Handshake(TestHostInfo(), 100ms);
  ASSERT_FALSE(startup.ok());
  EXPECT_NE(startup.error().message.find("timed out"), std::string::npos)
      << startup.error().message;
  EXPECT_EQ(startup.error().code, kivext::ErrorCode::kTimedOut);
}

TEST(ExpectNoFrame, PassesOnSilenceAndFailsNamingTheFrame) {
  auto ext = makeDemo();
  ext->handle().Command("c", "", [](const std::string&) { return Noop(); });
  ext->Start();
  ASSERT_TRUE(ext->Handshake().ok());
  EXPECT_TRUE(ext->ExpectNoFrame(50ms).ok());
  ASSERT_TRUE(ext->SendCommand("9", "c", "").ok());
  // The long limit gives the reply time to arrive; with a short one a slow machine could look
  // silent.
  Status st = ext->ExpectNoFrame(5s);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find(R"("id":"9")"), std::string::npos) << st.error().message;
}

// A gate a handler waits at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // The predicate covers spurious wake-ups and a release that came first: once open, the gate
  // stays open and wait returns at once.
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(InProcessEnd, ReadsSayEndedOnceRunReturnedAndTasksFinished) {
  auto ext = makeDemo();
  // Shared with the handler's copy, so the gate lives as long as either needs it.
  auto gate = std::make_shared<Gate>();
  ext->handle().Command("slow", "", [gate](const std::string&) {
    gate->wait();
    return Display("late");
  });
  ext->Start();
  ASSERT_TRUE(ext->Handshake().ok());
  auto quiet = ext->ReadFrame(20ms);
  ASSERT_FALSE(quiet.ok());
  EXPECT_NE(quiet.error().message.find("timed out"), std::string::npos) << quiet.error().message;
  EXPECT_EQ(quiet.error().code, kivext::ErrorCode::kTimedOut);

  ASSERT_TRUE(ext->SendCommand("1", "slow", "").ok());
  ASSERT_TRUE(ext->SendShutdown().ok());
  // The acknowledgement must come while the slow handler is still held at the gate.
  ASSERT_TRUE(ext->ReadFrameOf("shutdown_ack").ok());
  auto run = ext->Wait();
  ASSERT_TRUE(run.ok() && run->ok());
  // Run has returned, but a task is still running: its reply is still to come.
  auto stillRunning = ext->ReadFrame(50ms);
  ASSERT_FALSE(stillRunning.ok());
  EXPECT_NE(stillRunning.error().message.find("timed out"), std::string::npos);
  EXPECT_EQ(stillRunning.error().code, kivext::ErrorCode::kTimedOut);

  gate->release();
  auto late = ext->ReadFrameOf("command_response", "1");
  ASSERT_TRUE(late.ok()) << late.error().message;
  EXPECT_EQ(late->Text("display"), "late");
  // With the last reply read and no task left, the same call that timed out before must now report
  // the end.
  auto end = ext->ReadFrame(10s);
  ASSERT_FALSE(end.ok()) << end->line;
  EXPECT_NE(end.error().message.find("has ended"), std::string::npos) << end.error().message;
  EXPECT_EQ(end.error().code, kivext::ErrorCode::kEndOfInput);
  auto diag = ext->ReadDiagnostic(10s);
  ASSERT_FALSE(diag.ok()) << *diag;
  EXPECT_NE(diag.error().message.find("has ended"), std::string::npos) << diag.error().message;
  EXPECT_EQ(diag.error().code, kivext::ErrorCode::kEndOfInput);
}

TEST(ReadFrameOf, FindsAFrameAnEarlierSearchPassedOver) {
  auto ext = makeDemo();
  Extension& h = ext->handle();
  // The panel frame is sent before the handler returns its reply, so the search for the reply has
  // to pass over it.
  h.Command("both", "", [&h](const std::string&) {
    (void)h.RenderPanel("p", "T", {}, "");
    return Noop();
  });
  ext->Start();
  ASSERT_TRUE(ext->Handshake().ok());
  ASSERT_TRUE(ext->SendCommand("1", "both", "").ok());
  ASSERT_TRUE(ext->ReadFrameOf("command_response", "1").ok());
  auto render = ext->ReadFrameOf("panel_render", "", 100ms);
  ASSERT_TRUE(render.ok()) << render.error().message;
  EXPECT_EQ(render->Text("panel_id"), "p");
  EXPECT_TRUE(ext->Skipped().empty()) << "taken by the search, not left behind";
}

// Atomic because the signal may be handled on a different thread from the one that reads the
// count.
std::atomic<int> gPipeSignals{0};
extern "C" void countPipeSignal(int) {
  gPipeSignals.fetch_add(1);
}

// A test may rely on its own SIGPIPE disposition (here a counting handler): the harness
// neither replaces it nor lets its own failed writes raise the signal.
TEST(Signals, TheHarnessLeavesSigpipeAlone) {
  struct sigaction counting {
  }, before{};
  counting.sa_handler = countPipeSignal;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &counting, &before), 0);
  gPipeSignals = 0;

  auto child = ChildExtension::Spawn({"sh", "-c", "exit 0"});
  ASSERT_TRUE(child.ok()) << child.error().message;
  // Once the child has exited, nothing holds the read end of its stdin, so the write below is
  // bound to fail with EPIPE, the case that raises SIGPIPE by default.
  ASSERT_TRUE((*child)->Wait().ok());
  Status st = (*child)->SendLine(std::string(1 << 17, 'x'));
  EXPECT_FALSE(st.ok());

  struct sigaction after {};
  // One call restores the earlier disposition and fetches the one in force until now.
  ASSERT_EQ(sigaction(SIGPIPE, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, &countPipeSignal) << "the harness replaced the disposition";
  EXPECT_EQ(gPipeSignals.load(), 0) << "a failed write raised SIGPIPE";
}

}  // namespace
}  // namespace kivext::testing
