/*
 * Feeds a HostModel JSON lines in both directions, with no process behind them, and checks the
 * state and the problem texts it gives. frame() makes the event for a line from the extension,
 * while NoteSent takes the lines the host would have written. One table applies a single event to
 * a new model and looks for part of the problem; the other plays the sent lines, then the received
 * ones, and compares the last problem whole.
 */
#include "host_model.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "extproto/extproto.hpp"

namespace kivext_host {
namespace {

// Fills type and id from the envelope, as Apply needs them; kind stays kFrame by default. A line
// that does not decode fails the expectation but still gives an event, with type and id empty.
ExtEvent frame(const std::string& line) {
  ExtEvent ev;
  auto env = extproto::Decode<extproto::Frame>(line);
  EXPECT_TRUE(env.ok()) << line;
  ev.line = line;
  // The comma joins both assignments into the one statement the if governs.
  if (env) ev.type = env->Type, ev.id = env->ID;
  return ev;
}

TEST(HostModelTest, LearnsTheIntroductionAndRegistrations) {
  HostModel m;
  m.Apply(frame(R"({"type":"hello","name":"todo-panel","version":"0.3.0"})"));
  m.Apply(frame(R"({"type":"register_command","name":"todo","description":"d"})"));
  m.Apply(frame(R"({"type":"register_tool","name":"t","schema":{"type":"object"}})"));
  EXPECT_FALSE(m.ready());
  m.Apply(frame(R"({"type":"ready"})"));
  EXPECT_TRUE(m.ready());
  EXPECT_EQ(m.name(), "todo-panel");
  EXPECT_EQ(m.version(), "0.3.0");
  ASSERT_EQ(m.commands().size(), 1u);
  EXPECT_EQ(m.commands()[0].description, "d");
  ASSERT_EQ(m.tools().size(), 1u);
  EXPECT_EQ(m.tools()[0].schema, R"({"type":"object"})");
}

TEST(HostModelTest, OpenPanelOpensAndRenderUpdates) {
  HostModel m;
  // No request with id "1" was noted, so this reply also gives a problem; the panel opens all the
  // same, and the test looks only at that.
  auto opened = m.Apply(frame(
      R"({"type":"command_response","id":"1","action":"open_panel","open_panel":{"id":"p","title":"T","lines":["› a"],"footer":"f"}})"));
  EXPECT_TRUE(opened.opened);
  ASSERT_TRUE(opened.panel);
  EXPECT_EQ(opened.panel->lines, std::vector<std::string>{"› a"});
  EXPECT_EQ(m.openPanel(), "p");

  // The frame has no lines, and the missing list comes out empty instead of keeping the one from
  // the reply.
  auto rendered = m.Apply(frame(R"({"type":"panel_render","panel_id":"p","title":"T2"})"));
  EXPECT_FALSE(rendered.opened);
  ASSERT_NE(m.panel("p"), nullptr);
  EXPECT_EQ(m.panel("p")->title, "T2");
  EXPECT_TRUE(m.panel("p")->lines.empty()) << "a render replaces the panel whole";

  // A render of a panel the host does not show is kept, but opens nothing.
  m.ClosePanel();
  // "q" was neither opened nor closed, so its render is stored without a problem; openPanel_ is
  // empty since ClosePanel, and a render does not set it.
  m.Apply(frame(R"({"type":"panel_render","panel_id":"q","title":"Q"})"));
  EXPECT_EQ(m.openPanel(), "");
  EXPECT_NE(m.panel("q"), nullptr);
}

TEST(HostModelTest, LearnsWhatTheExtensionSubscribedTo) {
  HostModel m;
  m.Apply(frame(R"({"type":"register_tool","name":"t"})"));
  m.Apply(frame(
      R"({"type":"subscribe","events":["turn_end"],"intercept":["tool_call","assistant_message"]})"));
  EXPECT_TRUE(m.subscribedEvent("turn_end"));
  EXPECT_FALSE(m.subscribedEvent("turn_start"));
  EXPECT_TRUE(m.intercepts("tool_call"));
  EXPECT_TRUE(m.intercepts("assistant_message"));
  EXPECT_FALSE(m.intercepts("turn_start"));
  EXPECT_TRUE(m.hasTool("t"));
  EXPECT_FALSE(m.hasTool("u"));
}

TEST(HostModelTest, AnErrorReplyOpensNothing) {
  HostModel m;
  // Without this the reply would be to an id never sent, and problem would not be empty. The
  // reply's error text itself is no protocol problem.
  m.NoteSent(R"({"type":"command_invoked","id":"1","name":"c"})", {});
  auto a = m.Apply(frame(R"({"type":"command_response","id":"1","action":"noop","error":"x"})"));
  EXPECT_FALSE(a.panel);
  EXPECT_TRUE(a.problem.empty());
  EXPECT_EQ(m.openPanel(), "");
}

struct ProblemCase {
  const char* name;
  ExtEvent ev;
  std::string problem;  // a part of it
};

// Names the row in test output.
void PrintTo(const ProblemCase& row, std::ostream* os) {
  *os << row.name;
}

ExtEvent malformed() {
  ExtEvent ev;
  ev.kind = ExtEvent::Kind::kMalformed;
  ev.line = "nope";
  ev.error = "at offset 0: invalid literal";
  return ev;
}

// 5000000 is under the limit, which does not matter here: Apply goes by the kind and only prints
// the count. With type and id empty, the text starts with "line of".
ExtEvent overlong() {
  ExtEvent ev;
  ev.kind = ExtEvent::Kind::kOverlong;
  ev.bytes = 5000000;
  return ev;
}

class HostModelProblemTest : public ::testing::TestWithParam<ProblemCase> {};

// Nothing was sent to this model, so takeReply finds a problem in the command_response rows too.
// They expect the text about the action because Apply puts applyFrame's problem ahead of
// takeReply's.
TEST_P(HostModelProblemTest, ReportsFramesThatBreakTheProtocol) {
  HostModel m;
  const Applied a = m.Apply(GetParam().ev);
  EXPECT_NE(a.problem.find(GetParam().problem), std::string::npos) << a.problem;
}

// "{}" decodes as a frame with an empty type. The panel_render row stops at the prefix, since the
// words after it are the decoder's. Row names become test names, which googletest wants unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HostModelProblemTest,
    ::testing::Values(
        ProblemCase{"unknown_type", frame(R"({"type":"bogus"})"), "unknown frame type \"bogus\""},
        ProblemCase{"empty_type", frame("{}"), "unknown frame type \"\""},
        ProblemCase{"wrong_kind_in_known_frame", frame(R"({"type":"panel_render","lines":"x"})"),
                    "bad panel_render frame: "},
        ProblemCase{"malformed_line", malformed(), "malformed line from extension: at offset 0"},
        ProblemCase{"overlong_line", overlong(), "line of 5000000 bytes"},
        ProblemCase{"open_panel_without_a_panel",
                    frame(R"({"type":"command_response","id":"4","action":"open_panel"})"),
                    "command_response for id \"4\" has the action \"open_panel\" but no panel"},
        ProblemCase{"unknown_action",
                    frame(R"({"type":"command_response","id":"5","action":"launch"})"),
                    "has the action \"launch\", which the host does not know"}),
    [](const auto& row) { return std::string(row.param.name); });

// The actions the runtime's reply constructors make are the host's to act on, not problems.
TEST(HostModelActions, KnowsEveryActionTheRepliesMake) {
  for (const char* action : {"noop", "open_panel", "prompt", "insert", "display"}) {
    HostModel m;
    m.NoteSent(R"({"type":"command_invoked","id":"1","name":"c"})", {});
    // The first raw string ends with the quote that opens the action's value, the second begins
    // with the one that closes it. The panel is there for every action because open_panel without
    // one is a problem.
    std::string line = R"({"type":"command_response","id":"1","action":")" + std::string(action) +
                       R"(","display":"d","open_panel":{"id":"p"}})";
    const Applied a = m.Apply(frame(line));
    EXPECT_EQ(a.problem, "") << action;
  }
}

// What the host sent and what came back, the problem the last frame gives ("" for none).
struct ExchangeCase {
  const char* name;
  std::vector<std::string> sent;
  std::vector<std::string> received;
  std::string problem;
};

void PrintTo(const ExchangeCase& row, std::ostream* os) {
  *os << row.name;
}

class HostModelExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(HostModelExchangeTest, ReportsRepliesThatAnswerNothing) {
  const auto& c = GetParam();
  HostModel m;
  for (const auto& line : c.sent) m.NoteSent(line, {});
  Applied last;
  // Each Apply overwrites last, so a row's problem is that of its final frame. The comparison is
  // whole, so an empty problem demands that there is none.
  for (const auto& line : c.received) last = m.Apply(frame(line));
  EXPECT_EQ(last.problem, c.problem);
}

// kInvoked and kResponse share id "1", which makes them a request and its reply.
const std::string kInvoked = R"({"type":"command_invoked","id":"1","name":"todo"})";
const std::string kResponse = R"({"type":"command_response","id":"1","action":"noop"})";
const std::string kHello = R"({"type":"hello","name":"x","version":"1"})";
const std::string kAck = R"({"type":"shutdown_ack"})";

// In second_reply, the first reply moves id "1" from pending_ to answered_, where the second finds
// it. In reply_of_another_kind, the tool_call waits under id "1" and the command_response finds
// it, but requestOf gives command_invoked. The rows also cover both articles, as in "a tool_call"
// and "an event_intercept".
INSTANTIATE_TEST_SUITE_P(
    Table, HostModelExchangeTest,
    ::testing::Values(
        ExchangeCase{"reply", {kInvoked}, {kResponse}, ""},
        ExchangeCase{"second_reply",
                     {kInvoked},
                     {kResponse, kResponse},
                     "a second reply for id \"1\" (command_response)"},
        ExchangeCase{"id_never_sent",
                     {kInvoked},
                     {R"({"type":"command_response","id":"9","action":"noop"})"},
                     "a command_response for id \"9\", which the host never sent"},
        ExchangeCase{"reply_of_another_kind",
                     {R"({"type":"tool_call","id":"1","name":"t","args":{}})"},
                     {kResponse},
                     "a command_response for id \"1\", which was a tool_call"},
        ExchangeCase{"intercept_answer_never_asked",
                     {kInvoked},
                     {R"({"type":"event_intercept_response","id":"7"})"},
                     "an event_intercept_response for id \"7\", which the host never sent"},
        ExchangeCase{"intercept_answer_to_a_command",
                     {R"({"type":"event_intercept","id":"1","event":"turn_start"})"},
                     {kResponse},
                     "a command_response for id \"1\", which was an event_intercept"},
        ExchangeCase{"intercept_answer",
                     {R"({"type":"event_intercept","id":"3","event":"turn_start"})"},
                     {R"({"type":"event_intercept_response","id":"3"})"},
                     ""},
        ExchangeCase{"second_hello", {}, {kHello, kHello}, "a second hello frame"},
        ExchangeCase{"second_ready",
                     {},
                     {R"({"type":"ready"})", R"({"type":"ready"})"},
                     "a second ready frame"},
        ExchangeCase{"shutdown_ack_asked", {R"({"type":"shutdown"})"}, {kAck}, ""},
        ExchangeCase{"shutdown_ack_unasked", {}, {kAck}, "a shutdown_ack the host did not ask for"},
        ExchangeCase{"second_shutdown_ack",
                     {R"({"type":"shutdown"})"},
                     {kAck, kAck},
                     "a second shutdown_ack"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HostModelTest, KeepsTheRequestsWithoutAReply) {
  HostModel m;
  // One second past the clock's epoch, so that the check of sent below cannot pass on a default
  // time.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(1);
  m.NoteSent(kInvoked, t0);
  m.NoteSent(R"({"type":"tool_call","id":"2","name":"todo_manage","args":{}})", t0);
  // A panel_key waits for no reply, so two of the three lines stay pending.
  m.NoteSent(R"({"type":"panel_key","panel_id":"p","key":"up"})", t0);
  ASSERT_EQ(m.pending().size(), 2u);
  EXPECT_EQ(m.pending().at("1").name, "todo");
  EXPECT_EQ(m.pending().at("2").type, "tool_call");
  EXPECT_EQ(m.pending().at("2").sent, t0);
  m.Apply(frame(kResponse));
  ASSERT_EQ(m.pending().size(), 1u);
  EXPECT_EQ(m.pending().count("2"), 1u);
  // A reply too long to read ends its request all the same.
  ExtEvent tooLong = overlong();
  tooLong.bytes = 70000000;
  tooLong.type = "tool_result";
  tooLong.id = "2";
  const Applied dropped = m.Apply(tooLong);
  // 67108864 is 64 * 1024 * 1024, printed from kMaxFrameBytes; a change of that limit changes this
  // text.
  EXPECT_EQ(dropped.problem,
            "a tool_result for id \"2\" of 70000000 bytes is longer than the limit of 67108864 "
            "bytes; skipped");
  ASSERT_TRUE(dropped.answered);
  EXPECT_EQ(dropped.answered->name, "todo_manage");
  EXPECT_TRUE(m.pending().empty());
  // Gives the exit below something to clear, as the map was just seen empty.
  m.NoteRequest("tool_call", "3", "t", t0);
  EXPECT_EQ(m.pending().at("3").type, "tool_call");
  ExtEvent exited;
  exited.kind = ExtEvent::Kind::kExited;
  m.Apply(exited);
  EXPECT_TRUE(m.pending().empty()) << "no reply comes from an extension that has ended";
}

}  // namespace
}  // namespace kivext_host
