/*
 * Drives ParseScriptLine and ParsePromptLine through two tables, one row for each test, and
 * compares whole parsed values, so a field that should stay empty is checked as strictly as a
 * filled one. The script rows also pin a part of each refusal's message, while the prompt rows
 * check just that a line is refused. Each row travels as the test parameter: the table builds it,
 * the test body parses its line, and its name becomes both the test's name and its printed form.
 */
#include "user_input.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext_host {
namespace {

// One row of the script table. An empty error marks a line that must parse, and any other text
// marks one that must be refused, so a row needs no separate flag.
struct ScriptCase {
  const char* name;
  std::string line;
  // Holds nullopt for a blank line too, which parses without giving an action. The test does not
  // look at it for a refused line.
  std::optional<ScriptAction> want;  // for an accepted line
  std::string error;                 // a part of the message, for a refused line
};

// Names the row in test output.
void PrintTo(const ScriptCase& row, std::ostream* os) {
  *os << row.name;
}

// Leaves error empty, which the test reads as "must parse". Pass std::nullopt as want for a line
// that is accepted but carries no action.
ScriptCase ok(const char* name, std::string line, std::optional<ScriptAction> want) {
  return {name, std::move(line), std::move(want), {}};
}
// The error text must not be empty: an empty one would turn the row into an accepted line that is
// expected to give no action.
ScriptCase bad(const char* name, std::string line, std::string error) {
  return {name, std::move(line), std::nullopt, std::move(error)};
}

class ParseScriptLineTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ParseScriptLineTest, Parses) {
  const auto& c = GetParam();
  auto got = ParseScriptLine(c.line);
  // The row's error text picks the branch, so a refused row never reaches the comparison with
  // want.
  if (!c.error.empty()) {
    // Has to be an ASSERT: it leaves the test when the line was accepted, before the next line
    // asks for an error that is not there.
    ASSERT_FALSE(got.ok()) << c.line;
    // Looks for a substring, so a row can stop in the middle of a message. The row
    // event_unknown_field ends at "(known: event," and stays valid when more known fields are
    // listed after it.
    EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
    return;
  }
  // Ends the test on a refusal, because the next line dereferences got.
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, c.want);
}

using K = ActionKind;
// The fields of ScriptAction are positional here: kind, name, text, json. JSON is compared byte
// for byte, so the blank in {"action": "list"} has to survive parsing. The lambda at the end turns
// row names into test names, which GoogleTest wants unique and made of letters, digits and
// underscores; a new row with a hyphen or a repeated name breaks the whole suite.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseScriptLineTest,
    ::testing::Values(
        ok("blank", "   ", std::nullopt), ok("empty", "", std::nullopt),
        ok("comment", "# open it", ScriptAction{K::kComment, "", "# open it", ""}),
        ok("command", "command todo", ScriptAction{K::kCommand, "todo", "", ""}),
        ok("command_args_rest_of_line", "command todo  a  b ",
           ScriptAction{K::kCommand, "todo", "a  b ", ""}),
        ok("command_with_slash", "command /todo", ScriptAction{K::kCommand, "todo", "", ""}),
        ok("tool", "tool todo_manage {\"action\": \"list\"}",
           ScriptAction{K::kTool, "todo_manage", "", "{\"action\": \"list\"}"}),
        ok("tool_without_args", "tool t", ScriptAction{K::kTool, "t", "", "{}"}),
        ok("key", "key down", ScriptAction{K::kKey, "down", "", ""}),
        ok("key_text_rest", "key rune milk and eggs",
           ScriptAction{K::kKey, "rune", "milk and eggs", ""}),
        ok("key_quoted_text", "key rune \" milk\"", ScriptAction{K::kKey, "rune", " milk", ""}),
        ok("key_quoted_escapes", "key rune \"\\u65e5\\n\"",
           ScriptAction{K::kKey, "rune", "日\n", ""}),
        ok("close_current", "close", ScriptAction{K::kClose, "", "", ""}),
        ok("close_named", "close todos-main", ScriptAction{K::kClose, "todos-main", "", ""}),
        ok("panel", "panel other", ScriptAction{K::kPanel, "other", "", ""}),
        ok("event", "event {\"event\":\"turn_start\",\"step\":1}",
           ScriptAction{K::kEvent, "", "", "{\"event\":\"turn_start\",\"step\":1}"}),
        ok("intercept", "intercept {\"event\":\"tool_call\"}",
           ScriptAction{K::kIntercept, "", "", "{\"event\":\"tool_call\"}"}),
        ok("raw_kept_as_is", "raw  {\"type\": 1} ",
           ScriptAction{K::kRaw, "", "{\"type\": 1} ", ""}),
        ok("shutdown", "shutdown", ScriptAction{K::kShutdown, "", "", ""}),
        ok("crlf", "key up\r", ScriptAction{K::kKey, "up", "", ""}),
        ok("event_named", "event turn_end {\"stop\":\"end_turn\"}",
           ScriptAction{K::kEvent, "turn_end", "", "{\"stop\":\"end_turn\"}"}),
        ok("event_named_without_fields", "event turn_end",
           ScriptAction{K::kEvent, "turn_end", "", "{}"}),
        ok("event_fields_matched_as_the_frame_decoder_does", "event {\"Event\":\"x\",\"STEP\":2}",
           ScriptAction{K::kEvent, "", "", "{\"Event\":\"x\",\"STEP\":2}"}),
        ok("intercept_named", "intercept turn_start {\"step\":1}",
           ScriptAction{K::kIntercept, "turn_start", "", "{\"step\":1}"}),
        bad("event_unknown_field", "event {\"name\":\"x\"}",
            "unknown field \"name\" (known: event,"),
        bad("event_without_a_name", "event {\"step\":1}", "no event named"),
        bad("event_named_twice", "event a {\"event\":\"b\"}", "named twice"),
        bad("event_host_field", "event {\"event\":\"x\",\"type\":\"event\"}",
            "field \"type\" is the host's to set"),
        bad("intercept_field_of_events_only", "intercept {\"event\":\"tool_call\",\"stop\":\"x\"}",
            "unknown field \"stop\""),
        bad("intercept_id_is_the_hosts", "intercept {\"event\":\"tool_call\",\"id\":\"9\"}",
            "field \"id\" is the host's to set"),
        bad("key_unknown", "key pgdn", "unknown key \"pgdn\" (the host sends up, down,"),
        bad("event_literal_is_no_name", "event true", "expected a JSON object"),
        ok("call", "call echo {}", ScriptAction{K::kCall, "echo", "", "{}"}),
        ok("turn", "turn Hello there", ScriptAction{K::kTurn, "", "Hello there", ""}),
        ok("turn_quoted", "turn \" padded \"", ScriptAction{K::kTurn, "", " padded ", ""}),
        bad("turn_without_text", "turn", "the assistant's message is missing"),
        bad("unknown_action", "press x", "unknown action \"press\""),
        bad("command_without_name", "command", "command name is missing"),
        bad("key_without_name", "key", "key name is missing"),
        bad("key_bad_quote", "key rune \"abc", "bad quoted text"),
        bad("key_text_after_quote", "key rune \"a\" b", "bad quoted text"),
        bad("tool_bad_json", "tool t {\"a\":", "not one JSON value"),
        bad("tool_two_values", "tool t {} {}", "not one JSON value"),
        bad("event_not_object", "event [1]", "expected a JSON object"),
        bad("intercept_missing", "intercept", "not one JSON value"),
        bad("panel_without_id", "panel", "panel id is missing"),
        bad("shutdown_with_text", "shutdown now", "unexpected text")),
    [](const auto& row) { return std::string(row.param.name); });

// One row of the prompt table. It carries an explicit ok flag because it has no message to tell
// refused lines by; want is ignored when ok is false, and those rows pass {}.
struct PromptCase {
  const char* name;
  std::string line;
  PromptInput want;
  bool ok;
};

// Names the row in test output.
void PrintTo(const PromptCase& row, std::ostream* os) {
  *os << row.name;
}

class ParsePromptLineTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(ParsePromptLineTest, Parses) {
  const auto& c = GetParam();
  auto got = ParsePromptLine(c.line);
  // Fails in both directions, for a line wrongly refused and for one wrongly accepted. Being
  // fatal, it also guards the dereference of got below.
  ASSERT_EQ(got.ok(), c.ok) << c.line;
  if (c.ok) {
    EXPECT_EQ(*got, c.want);
  }
}

// PromptInput keeps the JSON in text, with no field of its own for it. The turn row shows a
// difference from scripts: ":turn  Hello, world " loses its blanks at both ends, whereas a
// script's command keeps the trailing ones. The prefix Table can be used again because the
// fixture's name is part of the suite's full name.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsePromptLineTest,
    ::testing::Values(
        PromptCase{"empty", "  ", {PromptKind::kEmpty, "", ""}, true},
        PromptCase{"command", "/todo", {PromptKind::kCommand, "todo", ""}, true},
        PromptCase{"command_args", "/todo a b", {PromptKind::kCommand, "todo", "a b"}, true},
        PromptCase{"slash_alone", "/", {}, false},
        PromptCase{"tool",
                   ":tool todo_manage {\"action\":\"list\"}",
                   {PromptKind::kTool, "todo_manage", "{\"action\":\"list\"}"},
                   true},
        PromptCase{"tool_bad_json", ":tool t {", {}, false},
        PromptCase{"tool_no_name", ":tool", {}, false},
        PromptCase{"help", ":help", {PromptKind::kHelp, "", ""}, true},
        PromptCase{"quit", ":quit", {PromptKind::kQuit, "", ""}, true},
        PromptCase{"quit_short", ":q", {PromptKind::kQuit, "", ""}, true},
        PromptCase{"plain_text", "hello", {}, false},
        PromptCase{"restart", ":restart", {PromptKind::kRestart, "", ""}, true},
        PromptCase{"tool_direct",
                   ":tool! echo {\"a\":1}",
                   {PromptKind::kToolDirect, "echo", "{\"a\":1}"},
                   true},
        PromptCase{"event_named",
                   ":event turn_end {\"stop\":\"x\"}",
                   {PromptKind::kEvent, "turn_end", "{\"stop\":\"x\"}"},
                   true},
        PromptCase{"event_without_fields",
                   ":event turn_end",
                   {PromptKind::kEvent, "turn_end", "{}"},
                   true},
        PromptCase{"event_unknown_field", ":event x {\"name\":\"y\"}", {}, false},
        PromptCase{"event_without_name", ":event", {}, false},
        PromptCase{"intercept",
                   ":intercept tool_call {\"tool_name\":\"bash\"}",
                   {PromptKind::kIntercept, "tool_call", "{\"tool_name\":\"bash\"}"},
                   true},
        PromptCase{"turn", ":turn  Hello, world ", {PromptKind::kTurn, "", "Hello, world"}, true},
        PromptCase{"turn_without_text", ":turn", {}, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext_host
