// Handlers that receive the handle first (or a request context that gives it), the host
// information callback, and the diagnostic lines of registrations that cannot take effect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <kivext/kivext.hpp>
#include <kivext/testing.hpp>

namespace kivext {
namespace {

using namespace std::chrono_literals;
using testing::InProcessExtension;
using testing::InterceptRequest;

// Expectations here are non-fatal because gtest's ASSERT macros need a function returning void; a
// failed Create is recorded with its message and the caller gets null.
std::unique_ptr<InProcessExtension> makeDemo() {
  auto made = InProcessExtension::Create("demo", "1.0");
  EXPECT_TRUE(made.ok()) << made.error().message;
  return made.ok() ? std::move(*made) : nullptr;
}

// Fills the inputs of all three intercept kinds at once, so one helper serves them:
// dispatchIntercept picks ToolName and ToolArgs, Step or Text according to Event. The ID "1" comes
// back in the response, and the intercept cases wait for that id.
InterceptRequest request(std::string event) {
  InterceptRequest r;
  r.ID = "1";
  r.Event = std::move(event);
  r.ToolName = "bash";
  r.ToolArgs = RawJSON(R"({"cmd":"ls"})");
  r.Step = 4;
  r.Text = "hi";
  return r;
}

// Serves as both argument and result of the structured tool, so a call with {"text":"x"} reaches
// the handler as a Note whose text is "x".
struct Note {
  std::string text;
};
constexpr auto kNoteFields = json::Fields(json::Field("text", &Note::text));

// One way of registering a handler that can reach its handle, with the message that triggers it
// and the frame that proves it ran.
struct FormCase {
  const char* name;
  // Registers a handler of the handle-first form that stores the handle it got in `seen`.
  std::function<void(Extension&, std::atomic<Extension*>& seen)> setup;
  // Called after the handshake, so what setup registered is already in place.
  std::function<Status(InProcessExtension&)> send;
  std::string type;  // the frame that shows the handler ran
  // The request's id for replies; empty for panel_render, which answers no request.
  std::string id;
};

// gtest finds this by argument-dependent lookup, so it has to stay in FormCase's namespace.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.name;
}

class HandleForms : public ::testing::TestWithParam<FormCase> {};

// Registration comes before Start so that the handler is part of what gets announced. The pointer
// is read last, after the frame named by the case has arrived.
TEST_P(HandleForms, ReceiveTheirOwnHandle) {
  const FormCase& c = GetParam();
  auto ext = makeDemo();
  // Atomic because the handler may store it from another thread, as intercept handlers do: they
  // run on a task of their own.
  std::atomic<Extension*> seen{nullptr};
  c.setup(ext->handle(), seen);
  ext->Start();
  ASSERT_TRUE(ext->Handshake().ok());
  ASSERT_TRUE(c.send(*ext).ok());
  // Doubles as the synchronisation: every handler stores the pointer before it returns or renders,
  // so once this frame is here the store has happened and no sleep is needed.
  auto f = ext->ReadFrameOf(c.type, c.id);
  ASSERT_TRUE(f.ok()) << f.error().message;
  // Compares addresses, not contents: a handler given a copy or another extension's handle would
  // fail.
  EXPECT_EQ(seen.load(), &ext->handle());
}

// Panel keys, closes and events have no reply: the handler renders a panel to show it ran.
void render(Extension& ext, std::atomic<Extension*>& seen) {
  // Must precede RenderPanel, since the test loads the pointer as soon as it has read the
  // panel_render frame.
  seen = &ext;
  (void)ext.RenderPanel("p", "ran", {}, "");
}

// The last argument names the tests after their case, as in
// Registration/HandleForms.ReceiveTheirOwnHandle/Tool, so case names have to be unique and usable
// in a gtest name.
INSTANTIATE_TEST_SUITE_P(
    Registration, HandleForms,
    ::testing::Values(
        FormCase{"Command",
                 [](Extension& e, std::atomic<Extension*>& seen) {
                   // The lambda's leading Extension& is what selects the handle-first form; the
                   // plain form takes the string alone.
                   e.Command("c", "", [&seen](Extension& ext, const std::string&) {
                     seen = &ext;
                     return Noop();
                   });
                 },
                 [](InProcessExtension& h) { return h.SendCommand("1", "c", ""); },
                 "command_response", "1"},
        FormCase{"Tool",
                 [](Extension& e, std::atomic<Extension*>& seen) {
                   e.Tool("t", "", RawJSON(), [&seen](Extension& ext, const RawJSON&) {
                     seen = &ext;
                     return TextResult("x");
                   });
                 },
                 [](InProcessExtension& h) { return h.SendToolCall("1", "t", RawJSON("{}")); },
                 "tool_result", "1"},
        FormCase{"StructuredToolTakingTheContext",
                 [](Extension& e, std::atomic<Extension*>& seen) {
                   // Here the handle is not a parameter but comes from the request context.
                   // Returning the argument unchanged is enough, as the test looks for a
                   // tool_result and ignores its content.
                   e.Tool<Note, Note>("s", "", {}, kNoteFields, kNoteFields,
                                      [&seen](RequestContext& ctx, const Note& n) {
                                        seen = &ctx.Handle();
                                        return n;
                                      });
                 },
                 [](InProcessExtension& h) {
                   return h.SendToolCall("1", "s", RawJSON(R"({"text":"x"})"));
                 },
                 "tool_result", "1"},
        FormCase{"PanelKey",
                 [](Extension& e, std::atomic<Extension*>& seen) {
                   e.OnPanelKey("p", [&seen](Extension& ext, const std::string&,
                                             const std::string&) { render(ext, seen); });
                 },
                 [](InProcessExtension& h) { return h.SendPanelKey("p", key::kUp); },
                 "panel_render", ""},
        FormCase{"PanelCloseBesidePlainKey",
                 [](Extension& e, std::atomic<Extension*>& seen) {
                   // The plain key handler does nothing, so a panel_render can come only from the
                   // close handler beside it, which takes the handle even though its neighbour
                   // does not.
                   e.OnPanelKey(
                       "p", [](const std::string&, const std::string&) {},
                       [&seen](Extension& ext) { render(ext, seen); });
                 },
                 [](InProcessExtension& h) { return h.SendPanelClose("p"); }, "panel_render", ""},
        FormCase{"Event",
                 [](Extension& e, std::atomic<Extension*>& seen) {
                   // The name has to equal the one sent below, or the handler would not be picked
                   // and no panel would appear.
                   e.OnEvent("turn_end",
                             [&seen](Extension& ext, const Event&) { render(ext, seen); });
                 },
                 [](InProcessExtension& h) {
                   Event ev;
                   ev.Name = "turn_end";
                   return h.SendEvent(ev);
                 },
                 "panel_render", ""},
        FormCase{"PlainToolCallIntercept",
                 [](Extension& e, std::atomic<Extension*>& seen) {
                   // The verdict does not matter: dispatchIntercept replies whether the call is
                   // allowed, blocked or aborted, so the pointer check, not the reply, shows that
                   // this handler ran.
                   e.InterceptToolCall([&seen](Extension& ext, const std::string&, const RawJSON&) {
                     seen = &ext;
                     return InterceptVerdict{};
                   });
                 },
                 [](InProcessExtension& h) { return h.SendIntercept(request("tool_call")); },
                 "event_intercept_response", "1"},
        FormCase{"RichToolCallIntercept",
                 [](Extension& e, std::atomic<Extension*>& seen) {
                   // Uses the same tool_call event as the plain case. The two do not compete,
                   // because each case has an extension of its own; on a shared one the rich
                   // handler would be the only one asked.
                   e.InterceptToolCallRich(
                       [&seen](Extension& ext, const std::string&, const RawJSON&) {
                         seen = &ext;
                         return ToolCallDecision{};
                       });
                 },
                 [](InProcessExtension& h) { return h.SendIntercept(request("tool_call")); },
                 "event_intercept_response", "1"},
        FormCase{"TurnStartIntercept",
                 [](Extension& e, std::atomic<Extension*>& seen) {
                   // Receives the request's Step, 4 from the helper, and ignores it.
                   e.InterceptTurnStart([&seen](Extension& ext, std::int64_t) {
                     seen = &ext;
                     return TurnStartDecision{};
                   });
                 },
                 [](InProcessExtension& h) { return h.SendIntercept(request("turn_start")); },
                 "event_intercept_response", "1"},
        FormCase{
            "AssistantMessageIntercept",
            [](Extension& e, std::atomic<Extension*>& seen) {
              e.InterceptAssistantMessage([&seen](Extension& ext, const std::string&) {
                seen = &ext;
                return AssistantMessageDecision{};
              });
            },
            [](InProcessExtension& h) { return h.SendIntercept(request("assistant_message")); },
            "event_intercept_response", "1"}),
    [](const auto& p) { return std::string(p.param.name); });

// Two acknowledgements and a command are sent back to back without waiting in between. If a
// callback ran later than the frame after it, the command's reply would lack an entry.
TEST(OnHostInfo, RunsForEachAcknowledgementBeforeTheNextFrame) {
  auto ext = makeDemo();
  Extension& h = ext->handle();
  auto dirs = std::make_shared<std::vector<std::string>>();
  // Both handlers hold the vector by shared_ptr, so it lives as long as either does. It has no
  // lock: the test counts on the callbacks being finished before the command is handled.
  h.OnHostInfo([dirs](Extension& e, const HostInfo& info) {
    dirs->push_back(info.DataDir);
    EXPECT_EQ(e.Host(), info) << "stored before the callback runs";
  });
  h.Command("dirs", "", [dirs](const std::string&) {
    std::string all;
    // Ending every entry with a semicolon makes count and order visible in one string: a missed
    // second callback would give "/data/1;" and a repeated one an extra entry.
    for (const std::string& d : *dirs) all += d + ";";
    return Display(all);
  });
  ext->Start();
  HostInfo first = testing::TestHostInfo();
  first.DataDir = "/data/1";
  ASSERT_TRUE(ext->Handshake(first).ok());
  // A copy differing in DataDir alone, so the two callbacks can be told apart by the directory
  // they record.
  HostInfo second = first;
  second.DataDir = "/data/2";
  ASSERT_TRUE(ext->SendHelloAck(second).ok());
  ASSERT_TRUE(ext->SendCommand("1", "dirs", "").ok());
  auto reply = ext->ReadFrameOf("command_response", "1");
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->Text("display"), "/data/1;/data/2;");
}

// The exception has to end up as a diagnostic line instead of ending the run; the command sent
// afterwards shows that frames are still being handled.
TEST(OnHostInfo, AThrowIsReportedAndTheRunGoesOn) {
  auto ext = makeDemo();
  ext->handle().OnHostInfo([](const HostInfo&) { throw std::runtime_error("no data dir"); });
  ext->handle().Command("c", "", [](const std::string&) { return Noop(); });
  ext->Start();
  ASSERT_TRUE(ext->Handshake().ok());
  auto diag = ext->ReadDiagnostic();
  ASSERT_TRUE(diag.ok()) << diag.error().message;
  // The text after the colon is the exception's what().
  EXPECT_EQ(*diag, "[demo] host info handler panicked: no data dir");
  ASSERT_TRUE(ext->SendCommand("1", "c", "").ok());
  EXPECT_TRUE(ext->ReadFrameOf("command_response", "1").ok());
}

// A registration made too late to be announced, or one that needs no announcement, with the line
// it should cause.
struct LateCase {
  const char* name;
  // May be empty, written {} in the cases, when nothing has to be registered first.
  std::function<void(Extension&)> before;  // registered before Run
  std::function<void(Extension&)> after;   // registered once Run has announced
  std::string diagnostic;                  // empty: none
};

void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

class LateRegistration : public ::testing::TestWithParam<LateCase> {};

// The order is the point: the handshake has completed before the late registration is made, so the
// announcement can no longer include it.
TEST_P(LateRegistration, SaysItIsNotAnnounced) {
  const LateCase& c = GetParam();
  auto ext = makeDemo();
  // Calling an empty std::function throws std::bad_function_call, hence the check.
  if (c.before) c.before(ext->handle());
  ext->Start();
  ASSERT_TRUE(ext->Handshake().ok());
  c.after(ext->handle());
  // A quiet case passes by letting the read time out, so it takes the whole 100 ms.
  if (c.diagnostic.empty()) {
    EXPECT_FALSE(ext->ReadDiagnostic(100ms).ok());
    return;
  }
  auto diag = ext->ReadDiagnostic();
  ASSERT_TRUE(diag.ok()) << diag.error().message;
  EXPECT_EQ(*diag, c.diagnostic);
  // A second read must find nothing. This matters for the rich intercept beside a plain one, which
  // must report the pair without also claiming that tool_call was not announced.
  EXPECT_FALSE(ext->ReadDiagnostic(50ms).ok()) << "one line";
}

// The expected lines are compared whole, so a change of wording in the runtime has to be made here
// too. An event known before Run may have its handler replaced silently, whereas a new event name
// is reported.
INSTANTIATE_TEST_SUITE_P(
    Registration, LateRegistration,
    ::testing::Values(
        LateCase{
            "Command",
            {},
            [](Extension& e) { e.Command("late", "", [](const std::string&) { return Noop(); }); },
            "[demo] command \"late\" registered after Run announced the extension: not "
            "announced"},
        LateCase{"Tool",
                 {},
                 [](Extension& e) {
                   e.Tool("late", "", RawJSON(), [](const RawJSON&) { return ToolResult{}; });
                 },
                 "[demo] tool \"late\" registered after Run announced the extension: not "
                 "announced"},
        LateCase{"NewEvent",
                 {},
                 [](Extension& e) { e.OnEvent("later", [](const Event&) {}); },
                 "[demo] event \"later\" registered after Run announced the extension: not "
                 "subscribed"},
        LateCase{"KnownEventReplaced",
                 [](Extension& e) { e.OnEvent("known", [](const Event&) {}); },
                 [](Extension& e) { e.OnEvent("known", [](const Event&) {}); }, ""},
        LateCase{"ToolCallIntercept",
                 {},
                 [](Extension& e) {
                   e.InterceptToolCall(
                       [](const std::string&, const RawJSON&) { return InterceptVerdict{}; });
                 },
                 "[demo] the tool_call intercept registered after Run announced the extension: "
                 "not announced"},
        LateCase{"RichBesideAnnouncedPlain",
                 [](Extension& e) {
                   // Registered in time, so the tool_call intercept is already announced when the
                   // rich handler arrives. What is left to report is that the plain handler loses
                   // its role, matching decideToolCall, which asks the rich one first.
                   e.InterceptToolCall(
                       [](const std::string&, const RawJSON&) { return InterceptVerdict{}; });
                 },
                 [](Extension& e) {
                   e.InterceptToolCallRich(
                       [](const std::string&, const RawJSON&) { return ToolCallDecision{}; });
                 },
                 "[demo] both tool_call intercept handlers are registered: the rich one answers, "
                 "the plain one is unused"},
        LateCase{"TurnStartIntercept",
                 {},
                 [](Extension& e) {
                   e.InterceptTurnStart([](std::int64_t) { return TurnStartDecision{}; });
                 },
                 "[demo] the turn_start intercept registered after Run announced the "
                 "extension: not announced"},
        LateCase{"AssistantMessageIntercept",
                 {},
                 [](Extension& e) {
                   e.InterceptAssistantMessage(
                       [](const std::string&) { return AssistantMessageDecision{}; });
                 },
                 "[demo] the assistant_message intercept registered after Run announced the "
                 "extension: not announced"},
        LateCase{
            "PanelKeysAreNeverAnnounced",
            {},
            [](Extension& e) { e.OnPanelKey("p", [](const std::string&, const std::string&) {}); },
            ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A broken schema keeps a tool out of the announcement but leaves its handler registered, and it
// does not affect the other tools.
TEST(ToolSchema, NotOneJsonValueIsSkippedWithAReason) {
  auto ext = makeDemo();
  Extension& h = ext->handle();
  // The schema stops after the colon, where a value is due. Its text is 8 bytes long, so the
  // reader runs out of input at offset 8, the number in the diagnostic below.
  h.Tool("bad", "", RawJSON(R"({"type":)"), [](const RawJSON&) { return TextResult("still"); });
  h.Tool("good", "", RawJSON(R"({"type":"object"})"), [](const RawJSON&) { return ToolResult{}; });
  ext->Start();
  auto startup = ext->Handshake();
  ASSERT_TRUE(startup.ok()) << startup.error().message;
  std::vector<std::string> tools;
  // The handshake hands back the startup frames; only the tool registrations among them matter
  // here.
  for (const auto& f : *startup) {
    if (f.type == "register_tool") tools.push_back(f.Text("name"));
  }
  // Comparing the whole list checks both halves: "bad" is absent, and "good" is announced exactly
  // once.
  EXPECT_EQ(tools, std::vector<std::string>{"good"});
  auto diag = ext->ReadDiagnostic();
  ASSERT_TRUE(diag.ok()) << diag.error().message;
  EXPECT_EQ(*diag,
            "[demo] tool \"bad\" not announced: its schema is not one JSON value: unexpected end "
            "of input at offset 8");
  // Unannounced, but a call still reaches it.
  ASSERT_TRUE(ext->SendToolCall("1", "bad", RawJSON("{}")).ok());
  auto reply = ext->ReadFrameOf("tool_result", "1");
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  // The text "still" comes from the handler itself, so the call was really run and not answered
  // with an error result.
  EXPECT_EQ(reply->AsToolResult().value(), TextResult("still"));
}

}  // namespace
}  // namespace kivext
