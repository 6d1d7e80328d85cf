// The run loop through its pipes: start-up frames, line handling, dispatch and the end.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>
#include <kivext/testing.hpp>

#include "run_test_util.hpp"

namespace kivext::runtest {
namespace {

// The id "after" ties this text to the command expectLoopGoesOn sends and to kAfterLine below; all
// three must change together.
const std::string kNoHandlerAfter =
    R"({"type":"command_response","id":"after","action":"noop","error":"no handler for /nope"})";

// Sends a command nobody handles; its reply comes from the reader loop, so once it is read
// every earlier line has been handled.
void expectLoopGoesOn(InProcessExtension& ext) {
  // The name "nope" must stay unregistered in every test that calls this, or the reply would no
  // longer be the one expected and might not come from the reader loop.
  ASSERT_TRUE(ext.SendCommand("after", "nope", "").ok());
  // The very next line is compared, not the next one with this id, so a stray reply to an earlier
  // line fails here too. Callers must have read the frames they expect before calling.
  EXPECT_EQ(nextLine(ext), kNoHandlerAfter);
}

// Errorf gives a response with action "noop" and the text in its error field, so a call answered
// by this handler shows as "error":"ok".
Response ok(const std::string&) {
  return Errorf("ok");
}
ToolResult okTool(const RawJSON&) {
  return TextResult("ok");
}

// One start-up: setup registers on the handle before Run starts, and frames holds the exact lines
// that must follow. The hello line is left out because the test checks it for each case itself.
struct StartupCase {
  const char* name;
  std::function<void(Extension&)> setup;
  std::vector<std::string> frames;  // after hello, up to and including ready
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages in
// place of the raw bytes of the struct.
void PrintTo(const StartupCase& c, std::ostream* os) {
  *os << c.name;
}

class StartupFrames : public ::testing::TestWithParam<StartupCase> {};

// Registers, starts, then compares line by line, so a frame that is missing, extra, reordered or
// spelled differently shows at its own position.
TEST_P(StartupFrames, AreSentInOrderByteForByte) {
  auto ext = makeDemo();
  GetParam().setup(ext->handle());
  ext->Start();
  EXPECT_EQ(nextLine(*ext), kHello);
  for (const std::string& want : GetParam().frames) EXPECT_EQ(nextLine(*ext), want);
  expectCleanEnd(*ext);
  // Read after the run has ended, so a frame sent after ready is caught as well.
  EXPECT_TRUE(ext->ReadAvailable(50ms).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Run, StartupFrames,
    ::testing::Values(
        StartupCase{"NothingRegistered", [](Extension&) {}, {kReady}},
        StartupCase{
            "CommandsBeforeToolsWhateverTheOrder",
            [](Extension& e) {
              // The schema is given with blanks and a line feed and must go out compacted to
              // {"type":"object"}; a raw line feed in it would cut the frame into two lines. The
              // tool is registered first, yet its frame comes after both commands.
              e.Tool("t", "", RawJSON("{ \"type\" :\n \"object\" }"), okTool);
              e.Command("a", "first", ok);
              // An empty RawJSON is announced as "schema":null, while an empty description, as for
              // "t" and "b", leaves its key out altogether.
              e.Tool("u", "no schema", RawJSON(), okTool);
              e.Command("b", "", ok);
            },
            {R"({"type":"register_command","name":"a","description":"first"})",
             R"({"type":"register_command","name":"b"})",
             R"({"type":"register_tool","name":"t","schema":{"type":"object"}})",
             R"({"type":"register_tool","name":"u","description":"no schema","schema":null})",
             kReady}},
        StartupCase{"SameNameTwiceIsAnnouncedTwice",
                    [](Extension& e) {
                      // Neither registration replaces the other in the announcement: both frames
                      // go out, in the order of the calls.
                      e.Command("x", "one", ok);
                      e.Command("x", "two", ok);
                    },
                    {R"({"type":"register_command","name":"x","description":"one"})",
                     R"({"type":"register_command","name":"x","description":"two"})", kReady}},
        StartupCase{"ToolWithInvalidSchemaIsSkipped",
                    [](Extension& e) {
                      // A value cut off here and two values in a row below: neither is one whole
                      // JSON value, so neither tool is announced. The valid tool and the command
                      // after them still are.
                      e.Tool("bad", "", RawJSON("{\"type\":"), okTool);
                      e.Tool("two", "", RawJSON("1 2"), okTool);
                      e.Tool("good", "", RawJSON("{}"), okTool);
                      e.Command("c", "", ok);
                    },
                    {R"({"type":"register_command","name":"c"})",
                     R"({"type":"register_tool","name":"good","schema":{}})", kReady}},
        StartupCase{
            "EventsAndEveryInterceptInFixedOrder",
            [](Extension& e) {
              // Intercepts are registered here as assistant_message, turn_start, tool_call but
              // listed the other way round, so their order does not come from the calls. Events
              // keep the order of registration, turn_end before agent_end, and everything shares
              // one subscribe frame.
              e.InterceptAssistantMessage(
                  [](const std::string&) { return AssistantMessageDecision{}; });
              e.OnEvent("turn_end", [](const Event&) {});
              e.InterceptTurnStart([](std::int64_t) { return TurnStartDecision{}; });
              e.OnEvent("agent_end", [](const Event&) {});
              e.InterceptToolCallRich(
                  [](const std::string&, const RawJSON&) { return ToolCallDecision{}; });
            },
            {R"({"type":"subscribe","events":["turn_end","agent_end"],"intercept":["tool_call","turn_start","assistant_message"]})",
             kReady}},
        StartupCase{
            "InterceptsOnly",
            [](Extension& e) {
              // Without any OnEvent the "events" key is absent, not an empty list.
              e.InterceptAssistantMessage(
                  [](const std::string&) { return AssistantMessageDecision{}; });
              // This form of the tool call intercept is announced under the same name,
              // "tool_call", as InterceptToolCallRich above.
              e.InterceptToolCall(
                  [](const std::string&, const RawJSON&) { return InterceptVerdict{}; });
            },
            {R"({"type":"subscribe","intercept":["tool_call","assistant_message"]})", kReady}},
        // What only MCP clients get changes no byte of the host's start-up.
        StartupCase{"McpOnlyRegistrationsAddNothing",
                    [](Extension& e) {
                      e.SetInstructions("read the list first");
                      e.Resource({"todo://list", "list", "", "", "text/plain"},
                                 [](const ResourceRead&) { return TextContents("x"); });
                      e.Command("c", "", ok);
                      e.ResourceTemplate({"x://{n}", "n", "", "", ""},
                                         [](const ResourceRead&) { return TextContents("x"); });
                      e.CompletePromptArgument("c", "args", [](const CompletionRequest&) {
                        return std::vector<std::string>{"x"};
                      });
                      e.CompleteTemplateVariable("x://{n}", "n", [](const CompletionRequest&) {
                        return std::vector<std::string>{"x"};
                      });
                      // Called before the run starts, this must leave no frame behind either,
                      // neither ahead of ready nor after it.
                      e.ResourceUpdated("todo://list");
                    },
                    {R"({"type":"register_command","name":"c"})", kReady}},
        StartupCase{"EventsOnlyAfterRegistrations",
                    [](Extension& e) {
                      // Registered before the command, yet subscribe goes out after the register
                      // frames; with no intercepts, the "intercept" key is left out.
                      e.OnEvent("turn_end", [](const Event&) {});
                      e.Command("c", "", ok);
                    },
                    {R"({"type":"register_command","name":"c"})",
                     R"({"type":"subscribe","events":["turn_end"]})", kReady}}),
    [](const auto& p) { return std::string(p.param.name); });

struct BadLineCase {
  const char* name;
  std::string line;
  std::string diagnostic;  // exact, or a prefix when it ends in ": "
};

void PrintTo(const BadLineCase& c, std::ostream* os) {
  *os << c.name;
}

class BadLines : public ::testing::TestWithParam<BadLineCase> {};

// Sends one bad line and reads its diagnostic, then uses a normal command to show that the loop is
// still reading and that the bad line got no reply on the protocol output.
TEST_P(BadLines, GiveOneDiagnosticAndReadingGoesOn) {
  auto ext = makeDemo();
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendLine(GetParam().line).ok());
  const std::string& want = GetParam().diagnostic;
  std::string got = nextDiagnostic(*ext);
  // The two kinds of expectation are told apart by the ending alone: kMalformed ends in a colon
  // and a blank, while the exact texts end in a quote. A new exact text must not end in ": ".
  if (want.ends_with(": ")) {
    EXPECT_TRUE(got.starts_with(want)) << got;
    EXPECT_GT(got.size(), want.size()) << "the decoding failure is part of the line";
  } else {
    EXPECT_EQ(got, want);
  }
  // Must come before the check for a second diagnostic: once this reply is read the bad line is
  // fully handled, so the short wait below is not racing with it.
  expectLoopGoesOn(*ext);
  EXPECT_FALSE(ext->ReadDiagnostic(50ms).ok()) << "one diagnostic line only";
  expectCleanEnd(*ext);
}

// Only this prefix is fixed; the decoder's own wording follows it and is not compared.
const std::string kMalformed = "[demo] malformed frame from host: ";

// The cases fall into two groups. Text that is not one JSON value, a value that is neither object
// nor null, or an id or type that is not a string is malformed. A frame that decodes but has no
// known type is named in quotes: null and a missing type count as "", case and blanks matter, and
// control bytes are escaped, so the diagnostic stays on one line.
INSTANTIATE_TEST_SUITE_P(
    Run, BadLines,
    ::testing::Values(
        BadLineCase{"Empty", "", kMalformed}, BadLineCase{"Blanks", " \t ", kMalformed},
        BadLineCase{"CutOffObject", R"({"type":"command_invoked","id":"1")", kMalformed},
        BadLineCase{"TextAfterValue", R"({"type":"shutdown"} x)", kMalformed},
        BadLineCase{"Array", R"([{"type":"shutdown"}])", kMalformed},
        BadLineCase{"String", R"("shutdown")", kMalformed},
        BadLineCase{"NumberID", R"({"type":"shutdown","id":5})", kMalformed},
        BadLineCase{"NumberType", R"({"type":1})", kMalformed},
        BadLineCase{"EmptyObject", "{}", R"([demo] unknown frame type "")"},
        BadLineCase{"Null", "null", R"([demo] unknown frame type "")"},
        BadLineCase{"NullType", R"({"type":null,"id":"3"})", R"([demo] unknown frame type "")"},
        BadLineCase{"CapitalisedShutdown", R"({"type":"Shutdown"})",
                    R"([demo] unknown frame type "Shutdown")"},
        BadLineCase{"ShutdownWithBlank", R"({"type":"shutdown "})",
                    R"([demo] unknown frame type "shutdown ")"},
        BadLineCase{"ControlBytesQuoted", R"({"type":"a\nb\u0001"})",
                    R"([demo] unknown frame type "a\nb\x01")"}),
    [](const auto& p) { return std::string(p.param.name); });

// A frame whose envelope decodes but whose own record does not is dropped: no reply, no
// diagnostic, no handler called.
class SecondDecodeFailure : public ::testing::TestWithParam<std::pair<const char*, std::string>> {};

// Handlers are registered for commands, tools, events and panels, so that a frame wrongly let
// through would raise the count and not merely go unanswered.
TEST_P(SecondDecodeFailure, DropsTheFrameSilently) {
  auto ext = makeDemo();
  // Atomic because handlers may run on threads other than the reader's and the test's.
  std::atomic<int> calls{0};
  Extension& e = ext->handle();
  e.Command("c", "", [&](const std::string&) {
    ++calls;
    return Errorf("ran");
  });
  e.Tool("t", "", RawJSON(), [&](const RawJSON&) {
    ++calls;
    return TextResult("ran");
  });
  e.OnEvent("e", [&](const Event&) { ++calls; });
  e.OnPanelKey(
      "p", [&](const std::string&, const std::string&) { ++calls; }, [&] { ++calls; });
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendLine(GetParam().second).ok());
  // Reading the reply to "after" as the next line shows that the dropped frame had no reply of its
  // own, not even a "no handler" one.
  expectLoopGoesOn(*ext);
  EXPECT_TRUE(ext->ReadAvailable(100ms).empty());
  EXPECT_FALSE(ext->ReadDiagnostic(10ms).ok());
  // A handler wrongly started as a task could still be running here; waiting for it first makes
  // the count below final.
  EXPECT_TRUE(ext->handle().WaitForTasks(5s));
  EXPECT_EQ(calls.load(), 0);
  expectCleanEnd(*ext);
}

// Each row gives one field a value of the wrong type in a frame whose type and id are fine. The
// command named "nope" shows that the record is decoded before the handler is looked up: otherwise
// it would be answered with "no handler for /nope".
INSTANTIATE_TEST_SUITE_P(
    Run, SecondDecodeFailure,
    ::testing::Values(
        std::pair{"CommandWithNumberArgs",
                  std::string(R"({"type":"command_invoked","id":"1","name":"c","args":5})")},
        std::pair{"UnhandledCommandWithNumberArgs",
                  std::string(R"({"type":"command_invoked","id":"1","name":"nope","args":5})")},
        std::pair{"ToolWithNumberName",
                  std::string(R"({"type":"tool_call","id":"1","name":7,"args":{}})")},
        std::pair{"EventWithStringStep", std::string(R"({"type":"event","event":"e","step":"3"})")},
        std::pair{
            "InterceptWithFractionStep",
            std::string(R"({"type":"event_intercept","id":"1","event":"turn_start","step":3.5})")},
        std::pair{"PanelKeyWithArrayKey",
                  std::string(R"({"type":"panel_key","panel_id":"p","key":[]})")},
        std::pair{"PanelCloseWithNumberID", std::string(R"({"type":"panel_close","panel_id":1})")}),
    [](const auto& p) { return std::string(p.param.first); });

TEST(Run, AnswersRequestsWithoutHandlerFromTheReaderLoop) {
  auto ext = makeDemo();
  // An empty handler counts as none: a call gets the same reply as an unregistered name, and
  // nothing tries to invoke it.
  ext->handle().Command("absent", "", CommandHandler{});
  ext->handle().Tool("absent", "", RawJSON(), ToolHandler{});
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendCommand("1", "nope", "x").ok());
  ASSERT_TRUE(ext->SendToolCall("2", "nope", RawJSON("{}")).ok());
  ASSERT_TRUE(ext->SendCommand("3", "absent", "").ok());
  ASSERT_TRUE(ext->SendToolCall("4", "absent", RawJSON("{}")).ok());
  // The replies are read strictly in the order of the requests, which holds because the reader
  // loop writes them itself. A command reports the failure in its error field, a tool as text
  // content with is_error set.
  EXPECT_EQ(
      nextLine(*ext),
      R"({"type":"command_response","id":"1","action":"noop","error":"no handler for /nope"})");
  EXPECT_EQ(
      nextLine(*ext),
      R"({"type":"tool_result","id":"2","content":[{"type":"text","text":"no handler for tool \"nope\""}],"is_error":true})");
  EXPECT_EQ(
      nextLine(*ext),
      R"({"type":"command_response","id":"3","action":"noop","error":"no handler for /absent"})");
  EXPECT_EQ(
      nextLine(*ext),
      R"({"type":"tool_result","id":"4","content":[{"type":"text","text":"no handler for tool \"absent\""}],"is_error":true})");
  expectCleanEnd(*ext);
}

TEST(Run, PassesRequestsToTheirHandlers) {
  auto ext = makeDemo();
  // %q puts the argument in quotes, which JSON then escapes: a b becomes "a b" and stands in the
  // frame as \"a b\".
  ext->handle().Command("echo", "", [](const std::string& args) { return Errorf("got %q", args); });
  ext->handle().Tool("raw", "", RawJSON(),
                     [](const RawJSON& args) { return TextResult(args.bytes()); });
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendCommand("c1", "echo", "a b").ok());
  EXPECT_EQ(ext->ReadFrameOf("command_response", "c1")->line,
            R"({"type":"command_response","id":"c1","action":"noop","error":"got \"a b\""})");
  // The handler sees the arguments byte for byte as they stood in the line.
  ASSERT_TRUE(
      ext->SendLine(R"({"type":"tool_call","id":"t1","name":"raw","args":{"a": [1, 2]}})").ok());
  // The blanks after the colon and the comma survive, so the arguments were passed on as raw text
  // and not decoded and written anew.
  EXPECT_EQ(
      ext->ReadFrameOf("tool_result", "t1")->line,
      R"({"type":"tool_result","id":"t1","content":[{"type":"text","text":"{\"a\": [1, 2]}"}]})");
  expectCleanEnd(*ext);
}

TEST(Run, DeliversEventsOnTheReaderLoopInOrder) {
  auto ext = makeDemo();
  std::vector<Event> seen;  // written on the reader loop only, read after Run returned
  ext->handle().OnEvent("tool_end", [&](const Event& e) { seen.push_back(e); });
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendLine(R"({"type":"event","event":"tool_end","step":4,"stop":"s","error":"e",)"
                            R"("tool_id":"i","tool_name":"n","tool_args":{"a": 1},"text":"t"})")
                  .ok());
  // No handler is registered for this event, so it is skipped without a trace; that is why three
  // events leave two records.
  ASSERT_TRUE(ext->SendLine(R"({"type":"event","event":"other"})").ok());
  ASSERT_TRUE(ext->SendLine(R"({"type":"event","event":"tool_end"})").ok());
  // Events run on the reader loop, so this reply also proves that all three have been delivered.
  expectLoopGoesOn(*ext);
  expectCleanEnd(*ext);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Event{"tool_end", 4, "s", "e", "i", "n", RawJSON("{\"a\": 1}"), "t"}));
  // Fields absent from the frame arrive as zero or empty, and do not keep the values of the event
  // before: step is 0 here, not 4.
  EXPECT_EQ(seen[1], (Event{"tool_end", 0, "", "", "", "", RawJSON(), ""}));
}

TEST(Run, RunsPanelKeysAndClosesInArrivalOrder) {
  auto ext = makeDemo();
  // Needed because panel handlers run as tasks outside the reader loop, while the test thread owns
  // the vector.
  std::mutex m;
  std::vector<std::string> seen;
  auto record = [&](std::string s) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(std::move(s));
  };
  ext->handle().OnPanelKey(
      "p", [&](const std::string& key, const std::string& text) { record(key + ":" + text); });
  // A second registration for the same panel, with an empty key handler: the keys sent below must
  // still reach the first handler, and the close must reach this one.
  ext->handle().OnPanelKey("p", {}, [&] { record("close"); });
  ext->handle().OnPanelKey(
      "keys-only", [&](const std::string& k, const std::string&) { record("keys-only " + k); });
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendPanelKey("p", "rune", "a").ok());
  ASSERT_TRUE(ext->SendPanelKey("p", "rune", "b").ok());
  // Sent without text, so the handler gets an empty string and records "enter:".
  ASSERT_TRUE(ext->SendPanelKey("p", "enter").ok());
  ASSERT_TRUE(ext->SendPanelClose("p").ok());
  ASSERT_TRUE(ext->SendPanelClose("keys-only").ok());  // no close handler: nothing
  // A key for a panel nobody registered is ignored: the checks at the end find neither a frame nor
  // a diagnostic for it.
  ASSERT_TRUE(ext->SendPanelKey("unknown", "up").ok());
  expectCleanEnd(*ext);
  // The end of the run does not wait for panel handlers, so this must come before seen is read
  // without the lock.
  ASSERT_TRUE(ext->handle().WaitForTasks(5s));
  EXPECT_EQ(seen, (std::vector<std::string>{"rune:a", "rune:b", "enter:", "close"}));
  EXPECT_TRUE(ext->ReadAvailable(50ms).empty());
  EXPECT_FALSE(ext->ReadDiagnostic(10ms).ok());
}

TEST(Run, DispatchesRegistrationsMadeAfterStartWithoutAnnouncingThem) {
  auto ext = makeDemo();
  ext->Start();
  EXPECT_EQ(nextLine(*ext), kHello);
  // Reading ready first makes sure the announcements are over; a registration made earlier could
  // still have been among them.
  EXPECT_EQ(nextLine(*ext), kReady);
  ext->handle().Command("late", "too late to announce", ok);
  // The handler calls back into its own handle, so its notify frame is the proof that the late
  // registration was dispatched.
  ext->handle().OnPanelKey("p", [&](const std::string&, const std::string&) {
    ext->handle().Notify("info", "late key");
  });
  ASSERT_TRUE(ext->SendCommand("1", "late", "").ok());
  // As the next line after ready, this also shows that no register_command frame was sent for
  // "late".
  EXPECT_EQ(nextLine(*ext), R"({"type":"command_response","id":"1","action":"noop","error":"ok"})");
  ASSERT_TRUE(ext->SendPanelKey("p", "up").ok());
  EXPECT_EQ(nextLine(*ext), R"({"type":"notify","level":"info","message":"late key"})");
  expectCleanEnd(*ext);
}

TEST(Run, HelloAckReplacesTheHostInformationWhole) {
  auto ext = makeDemo();
  ext->handle().Command("host", "", [&](const std::string&) {
    HostInfo h = ext->handle().Host();
    return Errorf("%d|%s|%s|%s|%s|%s|%s", h.ProtocolVersion, h.KivVersion, h.Provider, h.Model,
                  h.CWD, h.ExtensionDir, h.DataDir);
  });
  startPastReady(*ext);
  // Sends the command under a fresh id and returns the reply line, or the read error's text, so
  // that a failed read shows up in the comparison. The reader takes lines in order, so the answer
  // reflects every hello_ack sent before it.
  auto host = [&](const char* id) {
    EXPECT_TRUE(ext->SendCommand(id, "host", "").ok());
    auto f = ext->ReadFrameOf("command_response", id);
    return f.ok() ? f->line : f.error().message;
  };
  auto reply = [](const char* id, const char* text) {
    return std::string(R"({"type":"command_response","id":")") + id +
           R"(","action":"noop","error":")" + text + R"("})";
  };
  // Before any hello_ack the version is 0 and the six strings are empty.
  EXPECT_EQ(host("before"), reply("before", "0||||||"));
  ASSERT_TRUE(ext->SendHelloAck({1, "k", "p", "m", "/c", "/e", "/d"}).ok());
  EXPECT_EQ(host("full"), reply("full", "1|k|p|m|/c|/e|/d"));
  // The data directory is left out here: it must become empty, not stay "/d" from the frame
  // before.
  ASSERT_TRUE(ext->SendLine(R"({"type":"hello_ack","protocol_version":2,"kiv_version":"k2",)"
                            R"("provider":"p2","model":"m2","cwd":"/c2","extension_dir":"/e2"})")
                  .ok());
  EXPECT_EQ(host("no-data-dir"), reply("no-data-dir", "2|k2|p2|m2|/c2|/e2|"));
  // A version given as a string makes the whole frame fail to decode, so "k3" is not taken over
  // either and the previous information stays.
  ASSERT_TRUE(
      ext->SendLine(R"({"type":"hello_ack","protocol_version":"3","kiv_version":"k3"})").ok());
  EXPECT_EQ(host("bad-version"), reply("bad-version", "2|k2|p2|m2|/c2|/e2|"));
  // Nothing but the type is still a valid frame, and it resets each field to zero or empty.
  ASSERT_TRUE(ext->SendLine(R"({"type":"hello_ack"})").ok());
  EXPECT_EQ(host("empty"), reply("empty", "0||||||"));
  expectCleanEnd(*ext);
}

struct LineEndCase {
  const char* name;
  std::string bytes;  // written as they stand, then the input is closed
};

void PrintTo(const LineEndCase& c, std::ostream* os) {
  *os << c.name;
}

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, DeliverTheFrame) {
  auto ext = makeDemo();
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendBytes(GetParam().bytes).ok());
  // For the line without a line feed, the end of the input is the only thing that marks it as
  // complete; the other cases do not depend on it.
  ext->CloseInput();
  EXPECT_EQ(nextLine(*ext), kNoHandlerAfter);
  expectCleanEnd(*ext);
}

// Has no "args" key at all, which decodes as well as an empty one; the reply expected is
// kNoHandlerAfter.
const std::string kAfterLine = R"({"type":"command_invoked","id":"after","name":"nope"})";

INSTANTIATE_TEST_SUITE_P(Run, LineEnds,
                         ::testing::Values(LineEndCase{"LineFeed", kAfterLine + "\n"},
                                           LineEndCase{"CarriageReturnLineFeed",
                                                       kAfterLine + "\r\n"},
                                           LineEndCase{"LastLineWithoutLineFeed", kAfterLine}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Run, AnswersShutdownWithCarriageReturn) {
  auto ext = makeDemo();
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendBytes("{\"type\":\"shutdown\"}\r\n").ok());
  EXPECT_EQ(nextLine(*ext), R"({"type":"shutdown_ack"})");
  // The input is still open here, so it is the shutdown frame that ends the run. The outer result
  // tells whether Run returned in time, the inner one is what Run returned.
  auto st = ext->Wait();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->ok());
}

// Returns a tool_call line for tool "big" of exactly size bytes.
std::string toolCallOfSize(const std::string& id, std::size_t size) {
  // The head already opens the args string and the tail closes it, so the argument is one JSON
  // string of x's. The size must be at least that of head and tail together, since the subtraction
  // below is unsigned and would wrap. For id "max" they take 52 and 2 bytes, so 4194303 leaves
  // 4194249 x's.
  std::string head = R"({"type":"tool_call","id":")" + id + R"(","name":"big","args":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(Run, ReadsTheLongestLineAllowed) {
  auto ext = makeDemo();
  // Answers with the length of the arguments, not the arguments, which keeps the reply short and
  // still shows that none of them was lost.
  ext->handle().Tool("big", "", RawJSON(), [](const RawJSON& args) {
    return TextResult(std::to_string(args.bytes().size()));
  });
  startPastReady(*ext);
  std::string line = toolCallOfSize("max", 4194303);
  // Counts from the opening quote to the closing one, less the final brace: 4194303 - 51 - 1 =
  // 4194251, which is the 4194249 x's and two quotes.
  const std::size_t argsSize = line.size() - line.find("\"x") - 1;
  ASSERT_TRUE(ext->SendLine(line).ok());
  EXPECT_EQ(nextLine(*ext),
            R"({"type":"tool_result","id":"max","content":[{"type":"text","text":")" +
                std::to_string(argsSize) + R"("}]})");
  expectCleanEnd(*ext);
}

TEST(Run, EndsWithTheOverLongLineFailureAfterEarlierLines) {
  auto ext = makeDemo();
  ext->handle().Tool("big", "", RawJSON(), okTool);
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendCommand("before", "nope", "").ok());
  // One byte longer than the longest line allowed above. The tool has a handler, so a reply would
  // give it away if the line were dispatched after all.
  ASSERT_TRUE(ext->SendLine(toolCallOfSize("over", 4194304)).ok());
  (void)ext->SendCommand("later", "nope", "");
  EXPECT_EQ(
      nextLine(*ext),
      R"({"type":"command_response","id":"before","action":"noop","error":"no handler for /nope"})");
  // The input is not closed: the over-long line alone must make Run return, with a failure of its
  // own.
  auto st = ext->Wait();
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_FALSE(st->ok());
  // Neither the over-long call nor the command sent after it may be answered.
  EXPECT_TRUE(ext->ReadAvailable(100ms).empty());
}

// A gate that handlers wait at until the test opens it (or a deadline passes).
class Gate {
 public:
  // The gate stays open once opened, so handlers that arrive later pass straight through.
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    // The condition covers both a gate opened before the wait and a spurious wake-up. After 10 s
    // the handler goes on regardless, so a test that fails early does not leave it blocked for
    // good.
    cv_.wait_for(lock, 10s, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(Run, ShutdownReturnsAtOnceWhileTasksRun) {
  auto ext = makeDemo();
  Gate gate;
  std::atomic<bool> entered{false};
  ext->handle().Command("slow", "", [&](const std::string&) {
    entered = true;
    gate.Wait();
    return Errorf("done");
  });
  startPastReady(*ext);
  // All three lines go in one write, so shutdown is already waiting behind the slow command and
  // the last line is there to be read if the loop went on.
  ASSERT_TRUE(ext->SendBytes(R"({"type":"command_invoked","id":"1","name":"slow"})"
                             "\n"
                             R"({"type":"shutdown"})"
                             "\n"
                             R"({"type":"command_invoked","id":"2","name":"nope"})"
                             "\n")
                  .ok());
  EXPECT_EQ(nextLine(*ext), R"({"type":"shutdown_ack"})");
  // The limit is well below the gate's 10 s, so a Run that waited for the slow handler would fail
  // here and not pass late.
  auto st = ext->Wait(2s);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_TRUE(st->ok());
  EXPECT_FALSE(ext->handle().WaitForTasks(10ms)) << "the slow command is still running";
  gate.Open();
  // The reply goes out after Run has returned, so the output must remain usable for tasks still
  // running.
  EXPECT_EQ(nextLine(*ext),
            R"({"type":"command_response","id":"1","action":"noop","error":"done"})");
  EXPECT_TRUE(entered);
  EXPECT_TRUE(ext->handle().WaitForTasks(5s));
  EXPECT_TRUE(ext->ReadAvailable(100ms).empty()) << "the line after shutdown is not read";
}

TEST(Run, WaitForTasksCoversKeysQueuedBehindARunningKey) {
  auto ext = makeDemo();
  Gate gate;
  std::atomic<int> keys{0};
  ext->handle().OnPanelKey("p", [&](const std::string&, const std::string&) {
    // The first key blocks here while the other two are queued behind it, so none has been counted
    // when the run ends.
    gate.Wait();
    ++keys;
  });
  startPastReady(*ext);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ext->SendPanelKey("p", "down").ok());
  expectCleanEnd(*ext);
  // False means the time ran out with work left; keys that have not started yet must count as such
  // work too.
  EXPECT_FALSE(ext->handle().WaitForTasks(50ms));
  gate.Open();
  EXPECT_TRUE(ext->handle().WaitForTasks(5s));
  // All three, not just the one that was running: keys accepted before the end of the input are
  // not discarded.
  EXPECT_EQ(keys.load(), 3);
}

TEST(Run, HandlesFramesBeforeHelloAck) {
  auto ext = makeDemo();
  ext->handle().Command("c", "", ok);
  startPastReady(*ext);
  ASSERT_TRUE(ext->SendCommand("1", "c", "").ok());
  // Read before hello_ack is sent, so the answer cannot have depended on it.
  EXPECT_EQ(nextLine(*ext), R"({"type":"command_response","id":"1","action":"noop","error":"ok"})");
  ASSERT_TRUE(ext->SendHelloAck({1, "k", "p", "m", "/", "", ""}).ok());
  // A late hello_ack is taken without a reply, as the next line must be the answer to "after".
  expectLoopGoesOn(*ext);
  expectCleanEnd(*ext);
}

}  // namespace
}  // namespace kivext::runtest
