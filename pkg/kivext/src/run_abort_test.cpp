// Handlers that abort: each kind is caught and turned into its reply or diagnostic line, and
// the run goes on.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>
#include <kivext/testing.hpp>

#include "run_test_util.hpp"

namespace kivext::runtest {
namespace {

// Runs one parameterised test over a table of throwing handlers. Each row registers a handler
// through setup, feeds raw protocol lines to the running extension, and states the exact reply
// frame and stderr line that must come back. The test then checks that nothing further was written
// and that the reader loop still answers a new command. A row states an absent reply or diagnostic
// with an empty string, and the later silence checks prove that absence.
struct AbortCase {
  const char* name;
  std::function<void(Extension&)> setup;
  std::vector<std::string> lines;  // sent in order
  std::string frame;               // the one frame expected, or empty for none
  std::string diagnostic;          // the one diagnostic line expected, or empty for none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AbortCase; without it a failing row would be printed as raw bytes.
void PrintTo(const AbortCase& c, std::ostream* os) {
  *os << c.name;
}

class Aborts : public ::testing::TestWithParam<AbortCase> {};

TEST_P(Aborts, AreCaughtAndTheRunGoesOn) {
  auto ext = makeDemo();
  // Registration comes before the start, because Run copies the registered commands, tools and
  // events into its announcement once.
  GetParam().setup(ext->handle());
  startPastReady(*ext);
  for (const std::string& line : GetParam().lines) ASSERT_TRUE(ext->SendLine(line).ok());
  // An empty frame is skipped here, since a read would wait for output that the row says never
  // comes.
  if (!GetParam().frame.empty()) {
    EXPECT_EQ(nextLine(*ext), GetParam().frame);
  }
  if (!GetParam().diagnostic.empty()) {
    EXPECT_EQ(nextDiagnostic(*ext), GetParam().diagnostic);
  }
  // Waits until no request is in flight; otherwise the silence checks below could pass merely
  // because a handler had not finished yet.
  ASSERT_TRUE(ext->handle().WaitForTasks(5s));
  // The expected frame is already consumed, so anything read here would be a second or unexpected
  // reply.
  EXPECT_TRUE(ext->ReadAvailable(50ms).empty());
  EXPECT_FALSE(ext->ReadDiagnostic(10ms).ok());
  // The loop still answers.
  ASSERT_TRUE(ext->SendCommand("after", "nope", "").ok());
  // No row registers "nope", so this reply comes from the dispatch itself and shows that the
  // earlier throw did not end the loop.
  EXPECT_EQ(ext->ReadFrameOf("command_response", "after")->id, "after");
  expectCleanEnd(*ext);
}

// Being noreturn lets the handlers below declare a result type without a return statement. The
// what() text is what follows "panic: " in the expected output.
[[noreturn]] void boom() {
  throw std::runtime_error("boom");
}
// An int does not derive from std::exception, so only a catch-all handler can stop it; with no
// what() to quote, the expected text is "unknown exception".
[[noreturn]] void notAnException() {
  throw 42;
}

const std::string kCommand = R"({"type":"command_invoked","id":"1","name":"c"})";
const std::string kTool = R"({"type":"tool_call","id":"2","name":"t","args":{}})";
// An event carries no id to answer, so a throwing event handler shows up on stderr and not as a
// frame.
const std::string kEvent = R"({"type":"event","event":"tick"})";

INSTANTIATE_TEST_SUITE_P(
    Run, Aborts,
    ::testing::Values(
        AbortCase{"Command",
                  [](Extension& e) {
                    // The return type is spelled out because a body without a return statement
                    // would deduce void, which does not convert to a handler returning Response.
                    e.Command("c", "", [](const std::string&) -> Response { boom(); });
                  },
                  {kCommand},
                  R"({"type":"command_response","id":"1","action":"noop","error":"panic: boom"})",
                  ""},
        AbortCase{
            "CommandThrowingNoException",
            [](Extension& e) {
              e.Command("c", "", [](const std::string&) -> Response { notAnException(); });
            },
            {kCommand},
            R"({"type":"command_response","id":"1","action":"noop","error":"panic: unknown exception"})",
            ""},
        AbortCase{
            "Tool",
            [](Extension& e) {
              // The failure travels as an ordinary tool_result with is_error set. The empty schema
              // passes Run's check, so the tool is still announced.
              e.Tool("t", "", RawJSON(), [](const RawJSON&) -> ToolResult { boom(); });
            },
            {kTool},
            R"({"type":"tool_result","id":"2","content":[{"type":"text","text":"panic: boom"}],"is_error":true})",
            ""},
        // Without its catch-all the tool call would get no reply and the host would wait.
        AbortCase{
            "ToolThrowingNoException",
            [](Extension& e) {
              e.Tool("t", "", RawJSON(), [](const RawJSON&) -> ToolResult { notAnException(); });
            },
            {kTool},
            R"({"type":"tool_result","id":"2","content":[{"type":"text","text":"panic: unknown exception"}],"is_error":true})",
            ""},
        AbortCase{
            "ToolCallIntercept",
            [](Extension& e) {
              // A throwing intercept handler blocks: the reply carries "block":true and the
              // exception text as its reason, so a failed check does not let the call through.
              e.InterceptToolCall(
                  [](const std::string&, const RawJSON&) -> InterceptVerdict { boom(); });
            },
            {R"({"type":"event_intercept","id":"3","event":"tool_call","tool_name":"x"})"},
            R"({"type":"event_intercept_response","id":"3","block":true,"reason":"intercept panic: boom"})",
            ""},
        AbortCase{
            "RichInterceptThrowingNoException",
            [](Extension& e) {
              e.InterceptToolCallRich(
                  [](const std::string&, const RawJSON&) -> ToolCallDecision { notAnException(); });
            },
            {R"({"type":"event_intercept","id":"3","event":"tool_call"})"},
            R"({"type":"event_intercept_response","id":"3","block":true,"reason":"intercept panic: unknown exception"})",
            ""},
        AbortCase{
            "TurnStartIntercept",
            [](Extension& e) {
              e.InterceptTurnStart([](std::int64_t) -> TurnStartDecision { boom(); });
            },
            {R"({"type":"event_intercept","id":"4","event":"turn_start","step":1})"},
            R"({"type":"event_intercept_response","id":"4","block":true,"reason":"intercept panic: boom"})",
            ""},
        AbortCase{
            "AssistantMessageIntercept",
            [](Extension& e) {
              e.InterceptAssistantMessage(
                  [](const std::string&) -> AssistantMessageDecision { boom(); });
            },
            {R"({"type":"event_intercept","id":"5","event":"assistant_message","text":"t"})"},
            R"({"type":"event_intercept_response","id":"5","block":true,"reason":"intercept panic: boom"})",
            ""},
        AbortCase{"Event",
                  [](Extension& e) { e.OnEvent("tick", [](const Event&) { boom(); }); },
                  {kEvent},
                  "",
                  "[demo] event tick handler panicked: boom"},
        AbortCase{"EventThrowingNoException",
                  [](Extension& e) { e.OnEvent("tick", [](const Event&) { notAnException(); }); },
                  {kEvent},
                  "",
                  "[demo] event tick handler panicked: unknown exception"},
        AbortCase{"PanelKeyThenTheNextKeyRuns",
                  [](Extension& e) {
                    // Capturing e by reference is sound after setup returns, because it refers to
                    // the handle that ext keeps for the whole test.
                    e.OnPanelKey("p", [&e](const std::string& key, const std::string&) {
                      // The first key, "boom", throws and yields the diagnostic; the second, "up",
                      // must still reach the handler and yield "next key up".
                      if (key == "boom") boom();
                      e.Notify("info", "next key " + key);
                    });
                  },
                  {R"({"type":"panel_key","panel_id":"p","key":"boom"})",
                   R"({"type":"panel_key","panel_id":"p","key":"up"})"},
                  R"({"type":"notify","level":"info","message":"next key up"})",
                  "[demo] panel p key handler panicked: boom"},
        AbortCase{"PanelClose",
                  [](Extension& e) { e.OnPanelKey("p", {}, [] { boom(); }); },
                  {R"({"type":"panel_close","panel_id":"p"})"},
                  "",
                  "[demo] panel p close handler panicked: boom"},
        AbortCase{"PanelCloseThrowingNoException",
                  [](Extension& e) { e.OnPanelKey("p", {}, [] { notAnException(); }); },
                  {R"({"type":"panel_close","panel_id":"p"})"},
                  "",
                  "[demo] panel p close handler panicked: unknown exception"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kivext::runtest
