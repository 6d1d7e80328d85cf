// Encode: the exact bytes of each record's line, its omission rules, and failures that
// produce no bytes.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "extproto/extproto.hpp"

namespace extproto {
namespace {

// Rows in a table pair a closure that encodes one record with the line it must give, and a
// parameterised test runs the closure and compares the two strings whole. A second table of the
// same shape holds raw values that must make encoding fail, and its test reads the error instead
// of the bytes. In both, Enc hides the record's type behind one function signature, so records of
// different types can be rows of one array. The tests share no mutable state, so they can run in
// any order.
struct EncodeCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::function<Result<std::string>()> encode;
  std::string want;
};

// Wraps a record of any encodable type as a call without arguments. R is deduced from the
// argument, which selects the matching Encode. It must be copyable, because std::function copies
// what it holds.
template <class R>
std::function<Result<std::string>()> Enc(R r) {
  // The closure owns the record, since the temporaries in the tables are gone by the time a test
  // runs. Encoding happens when the closure is called, not while the table is built, so a failure
  // shows up inside the test of its row.
  return [r = std::move(r)] { return Encode(r); };
}

// A panel with nothing empty in it, so that no key of the nested object is left out and their
// order can be checked: id, title, lines, footer.
PanelSpec FullPanel() {
  return {"p", "Todos", {"a", "b"}, "keys"};
}

// Records are filled by position, so inserting or reordering members in a record shifts the values
// here. Several rows come in pairs that fix a boundary: a protocol_version of 0 is written but a
// step of 0 is left out; a present but empty content list gives [] and an absent one gives null.
// The lowest 64-bit integer is spelled -9223372036854775807 - 1 because 9223372036854775808 does
// not fit a signed 64-bit literal, and the minus sign would apply only after it.
const EncodeCase kEncodeCases[] = {
    {"ready_is_sixteen_bytes_and_a_line_feed", Enc(ReadyFromExt{"ready"}),
     "{\"type\":\"ready\"}\n"},
    {"shutdown_ack", Enc(ShutdownAckFromExt{"shutdown_ack"}), "{\"type\":\"shutdown_ack\"}\n"},
    {"frame_without_id", Enc(Frame{"shutdown", ""}), "{\"type\":\"shutdown\"}\n"},
    {"frame_with_id", Enc(Frame{"tool_call", "7"}), "{\"type\":\"tool_call\",\"id\":\"7\"}\n"},
    {"always_keys_written_when_empty", Enc(HelloFromExt{}),
     "{\"type\":\"\",\"name\":\"\",\"version\":\"\"}\n"},
    {"hello_with_capabilities",
     Enc(HelloFromExt{"hello", "todo-panel", "0.3.0", {"commands", "tools"}}),
     "{\"type\":\"hello\",\"name\":\"todo-panel\",\"version\":\"0.3.0\","
     "\"capabilities\":[\"commands\",\"tools\"]}\n"},
    {"register_command_without_description",
     Enc(RegisterCommandFromExt{"register_command", "todo", ""}),
     "{\"type\":\"register_command\",\"name\":\"todo\"}\n"},
    {"register_tool_absent_schema_is_null",
     Enc(RegisterToolFromExt{"register_tool", "t", "", RawJSON{}}),
     "{\"type\":\"register_tool\",\"name\":\"t\",\"schema\":null}\n"},
    {"register_tool_schema_compacted",
     Enc(RegisterToolFromExt{"register_tool", "t", "d", RawJSON{"{ \"type\" :\n \"object\" }"}}),
     "{\"type\":\"register_tool\",\"name\":\"t\",\"description\":\"d\","
     "\"schema\":{\"type\":\"object\"}}\n"},
    {"subscribe_empty_lists_omitted", Enc(SubscribeFromExt{"subscribe", {}, {}}),
     "{\"type\":\"subscribe\"}\n"},
    {"subscribe_with_lists", Enc(SubscribeFromExt{"subscribe", {"turn_start"}, {"tool_call"}}),
     "{\"type\":\"subscribe\",\"events\":[\"turn_start\"],\"intercept\":[\"tool_call\"]}\n"},
    {"command_response_minimal_keys",
     Enc(CommandResponseFromExt{"command_response", "1", "noop", "", "", "", std::nullopt, ""}),
     "{\"type\":\"command_response\",\"id\":\"1\",\"action\":\"noop\"}\n"},
    {"command_response_full_in_field_order",
     Enc(CommandResponseFromExt{"command_response", "1", "open_panel", "p", "i", "d", FullPanel(),
                                "e"}),
     "{\"type\":\"command_response\",\"id\":\"1\",\"action\":\"open_panel\",\"prompt\":\"p\","
     "\"insert\":\"i\",\"display\":\"d\",\"open_panel\":{\"id\":\"p\",\"title\":\"Todos\","
     "\"lines\":[\"a\",\"b\"],\"footer\":\"keys\"},\"error\":\"e\"}\n"},
    {"open_panel_without_lines_or_title",
     Enc(CommandResponseFromExt{"command_response", "1", "open_panel", "", "", "",
                                PanelSpec{"p", "", {}, ""}, ""}),
     "{\"type\":\"command_response\",\"id\":\"1\",\"action\":\"open_panel\","
     "\"open_panel\":{\"id\":\"p\"}}\n"},
    {"tool_result_present_empty_content_is_brackets",
     Enc(ToolResultFromExt{"tool_result", "2", std::vector<ContentBlock>{}, false}),
     "{\"type\":\"tool_result\",\"id\":\"2\",\"content\":[]}\n"},
    {"tool_result_absent_content_is_null",
     Enc(ToolResultFromExt{"tool_result", "2", std::nullopt, false}),
     "{\"type\":\"tool_result\",\"id\":\"2\",\"content\":null}\n"},
    {"tool_result_blocks_and_error_flag",
     Enc(ToolResultFromExt{
         "tool_result", "2",
         std::vector<ContentBlock>{{"text", "hi", "", ""}, {"image", "", "image/png", "AA=="}},
         true}),
     "{\"type\":\"tool_result\",\"id\":\"2\",\"content\":[{\"type\":\"text\",\"text\":\"hi\"},"
     "{\"type\":\"image\",\"mime_type\":\"image/png\",\"data\":\"AA==\"}],\"is_error\":true}\n"},
    {"intercept_response_minimal",
     Enc(EventInterceptResponseFromExt{"event_intercept_response", "3", false, "", RawJSON{}, ""}),
     "{\"type\":\"event_intercept_response\",\"id\":\"3\"}\n"},
    {"intercept_response_full",
     Enc(EventInterceptResponseFromExt{"event_intercept_response", "3", true, "no",
                                       RawJSON{"{\"a\": [1, 2]}"}, "r"}),
     "{\"type\":\"event_intercept_response\",\"id\":\"3\",\"block\":true,\"reason\":\"no\","
     "\"modified_args\":{\"a\":[1,2]},\"replace_text\":\"r\"}\n"},
    {"panel_render", Enc(PanelRenderFromExt{"panel_render", "p", "", {"x"}, ""}),
     "{\"type\":\"panel_render\",\"panel_id\":\"p\",\"lines\":[\"x\"]}\n"},
    {"notify_escapes_markup_and_quotes", Enc(NotifyFromExt{"notify", "error", "a<b & \"c\""}),
     "{\"type\":\"notify\",\"level\":\"error\",\"message\":\"a\\u003cb \\u0026 \\\"c\\\"\"}\n"},
    {"line_feed_and_tab_escaped", Enc(NotifyFromExt{"notify", "info", "a\nb\tc"}),
     "{\"type\":\"notify\",\"level\":\"info\",\"message\":\"a\\nb\\tc\"}\n"},
    {"hello_ack_zero_version_written",
     Enc(HelloAckFromHost{"hello_ack", 0, "1.2", "prov", "m", "/w", "", ""}),
     "{\"type\":\"hello_ack\",\"protocol_version\":0,\"kiv_version\":\"1.2\","
     "\"provider\":\"prov\",\"model\":\"m\",\"cwd\":\"/w\"}\n"},
    {"hello_ack_full",
     Enc(HelloAckFromHost{"hello_ack", -9223372036854775807 - 1, "1", "p", "m", "/w", "/e", "/d"}),
     "{\"type\":\"hello_ack\",\"protocol_version\":-9223372036854775808,\"kiv_version\":\"1\","
     "\"provider\":\"p\",\"model\":\"m\",\"cwd\":\"/w\",\"extension_dir\":\"/e\","
     "\"data_dir\":\"/d\"}\n"},
    {"command_invoked_without_args",
     Enc(CommandInvokedFromHost{"command_invoked", "1", "todo", ""}),
     "{\"type\":\"command_invoked\",\"id\":\"1\",\"name\":\"todo\"}\n"},
    {"tool_call_absent_args_is_null", Enc(ToolCallFromHost{"tool_call", "1", "t", RawJSON{}}),
     "{\"type\":\"tool_call\",\"id\":\"1\",\"name\":\"t\",\"args\":null}\n"},
    {"event_zero_step_omitted",
     Enc(EventFromHost{"event", "turn_start", 0, "", "", "", "", {}, ""}),
     "{\"type\":\"event\",\"event\":\"turn_start\"}\n"},
    {"event_full_in_field_order",
     Enc(EventFromHost{"event", "tool_call", 3, "s", "e", "ti", "tn", RawJSON{"[ 1 ]"}, "x"}),
     "{\"type\":\"event\",\"event\":\"tool_call\",\"step\":3,\"stop\":\"s\",\"error\":\"e\","
     "\"tool_id\":\"ti\",\"tool_name\":\"tn\",\"tool_args\":[1],\"text\":\"x\"}\n"},
    {"event_intercept_step_after_tool_args",
     Enc(EventInterceptFromHost{"event_intercept", "4", "tool_call", "ti", "tn", RawJSON{"{}"}, 2,
                                "x"}),
     "{\"type\":\"event_intercept\",\"id\":\"4\",\"event\":\"tool_call\",\"tool_id\":\"ti\","
     "\"tool_name\":\"tn\",\"tool_args\":{},\"step\":2,\"text\":\"x\"}\n"},
    {"panel_key_without_text", Enc(PanelKeyFromHost{"panel_key", "p", "up", ""}),
     "{\"type\":\"panel_key\",\"panel_id\":\"p\",\"key\":\"up\"}\n"},
    {"panel_close", Enc(PanelCloseFromHost{"panel_close", "p"}),
     "{\"type\":\"panel_close\",\"panel_id\":\"p\"}\n"},
};

// Adds nothing to the base; it ties the row type to a suite name, which TEST_P and the
// instantiation below must both use.
class EncodeTable : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, WritesExactLine) {
  Result<std::string> got = GetParam().encode();
  // Ends the test on failure, so the dereference below is reached only with a value present. The
  // error's message is read only when there is an error.
  ASSERT_TRUE(got.ok()) << got.error().message;
  // Comparing whole strings makes a reordered key, a stray space, an extra empty field or a
  // missing line feed fail alike.
  EXPECT_EQ(*got, GetParam().want);
}

// The prefix and row name give full names such as Records/EncodeTable.WritesExactLine/panel_close,
// which a test filter can select.
INSTANTIATE_TEST_SUITE_P(Records, EncodeTable, testing::ValuesIn(kEncodeCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A present raw value that is not exactly one JSON value fails the whole frame; the error
// names the field.
struct FailCase {
  const char* name;
  std::function<Result<std::string>()> encode;
  // The JSON key without quotes; the test adds them before searching the message.
  std::string field;
};

// Whitespace alone counts as a present value and fails, whereas the empty RawJSON{} in the table
// above counts as absent and encodes as null or is left out. The text 1 2 begins with a valid
// value, so that row shows that anything left after the first value is refused too.
const FailCase kFailCases[] = {
    {"schema_truncated", Enc(RegisterToolFromExt{"register_tool", "t", "", RawJSON{"{\"a\":"}}),
     "schema"},
    {"schema_whitespace_only", Enc(RegisterToolFromExt{"register_tool", "t", "", RawJSON{"  "}}),
     "schema"},
    {"args_two_values", Enc(ToolCallFromHost{"tool_call", "1", "t", RawJSON{"1 2"}}), "args"},
    {"modified_args_bare_word",
     Enc(EventInterceptResponseFromExt{"event_intercept_response", "1", false, "", RawJSON{"nul"},
                                       ""}),
     "modified_args"},
    {"tool_args_unclosed", Enc(EventFromHost{"event", "e", 0, "", "", "", "", RawJSON{"["}, ""}),
     "tool_args"},
};

// A fixture of its own, because a parameterised suite has one parameter type and these rows carry
// a field name instead of a line.
class EncodeFailTable : public testing::TestWithParam<FailCase> {};

TEST_P(EncodeFailTable, FailsNamingTheField) {
  Result<std::string> got = GetParam().encode();
  // Stops here if encoding succeeded, since the checks below need an error to read. The
  // dereference is evaluated only in that case, when there is a line to print.
  ASSERT_FALSE(got.ok()) << "encoded: " << *got;
  // The quotes are part of the search, so a message naming "tool_args" or "modified_args" does not
  // pass for a row that expects "args".
  EXPECT_NE(got.error().message.find("\"" + GetParam().field + "\""), std::string::npos)
      << got.error().message;
  // Callers can tell an encoding failure by its code, without parsing the message.
  EXPECT_EQ(got.error().code, kivext::ErrorCode::kEncode);
}

INSTANTIATE_TEST_SUITE_P(Raw, EncodeFailTable, testing::ValuesIn(kFailCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace extproto
