// Decode failures: each names the offset where the line went wrong and the path of the value
// read there;
// nesting beyond the reader's limit fails without exhausting the stack.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "extproto/extproto.hpp"

namespace extproto {
namespace {

using Decoder = std::function<Result<std::string>(std::string_view)>;

// Decodes as R and returns the failure's message, or an error if decoding succeeded.
template <class R>
Decoder As() {
  // Hiding R behind one signature lets rows for different records share one table. The roles of
  // the Result are turned round: an ok value carries the message of a decode that failed, and an
  // error means the decode did not fail as wanted.
  return [](std::string_view line) -> Result<std::string> {
    Result<R> got = Decode<R>(line);
    if (got.ok()) return Error{"decoded without error"};
    // Checked apart from the text, since a message could hold the wanted words under another error
    // code.
    if (got.error().code != kivext::ErrorCode::kDecode) return Error{"failed, but not as decode"};
    return got.error().message;
  };
}

struct FailCase {
  const char* name;
  std::string line;
  Decoder decode;
  // Some rows give the offset and the wording, others just the path between its colons: ": step: "
  // matches a top-level step but not "open_panel.step: ", so a wrong path is caught.
  std::string want;  // a part of the message
};

// Builds valid JSON of n arrays one inside the other, 2 * n bytes long: Deep(2) is "[[]]".
std::string Deep(std::size_t n) {
  return std::string(n, '[') + std::string(n, ']');
}

// Offsets count bytes from zero: in {"type":"event","step":"3"} the string "3" starts at byte 23.
// For a fault inside a list the offset is the element's, so the 2 in {"capabilities":["a",2]} is
// at 21. Text after the object is reported where it starts, at 13 in trailing_value. The range
// rows lie one step outside a signed 64-bit integer at either end.
const FailCase kFailCases[] = {
    {"step_as_string", R"({"type":"event","step":"3"})", As<EventFromHost>(),
     "at offset 23: step: expected integer, found string"},
    {"step_fraction", R"({"step":3.5})", As<EventFromHost>(), ": step: "},
    {"step_exponent", R"({"step":1e3})", As<EventFromHost>(), ": step: "},
    {"step_above_range", R"({"step":9223372036854775808})", As<EventFromHost>(), ": step: "},
    {"step_below_range", R"({"step":-9223372036854775809})", As<EventFromHost>(), ": step: "},
    {"step_as_flag", R"({"step":true})", As<EventFromHost>(), "expected integer, found boolean"},
    // A value of the wrong kind that is not even valid JSON is reported for its own fault.
    {"text_as_broken_literal", R"({"type":tru})", As<Frame>(),
     "at offset 8: type: invalid literal"},
    {"line_of_words", "this is not json", As<Frame>(), "at offset 0: invalid literal"},
    {"text_as_cut_off_array", R"({"key":[1,)", As<PanelKeyFromHost>(), "unexpected end of input"},
    {"text_as_number", R"({"type":1})", As<Frame>(),
     "at offset 8: type: expected string, found number"},
    {"envelope_id_as_number", R"({"type":"command_invoked","id":5})", As<Frame>(), ": id: "},
    {"text_as_object", R"({"args":{}})", As<CommandInvokedFromHost>(),
     "expected string, found object"},
    {"text_as_array", R"({"key":[]})", As<PanelKeyFromHost>(), "expected string, found array"},
    {"flag_as_string", R"({"is_error":"yes"})", As<ToolResultFromExt>(),
     "at offset 12: is_error: expected true or false, found string"},
    {"list_as_string", R"({"capabilities":"a"})", As<HelloFromExt>(),
     "expected array, found string"},
    {"list_element_wrong", R"({"capabilities":["a",2]})", As<HelloFromExt>(),
     "at offset 21: capabilities[1]: expected string, found number"},
    {"nested_record_as_array", R"({"open_panel":[]})", As<CommandResponseFromExt>(),
     "at offset 14: open_panel: expected object, found array"},
    {"nested_list_element_wrong", R"({"open_panel":{"id":"p","lines":["a","b",{}]}})",
     As<CommandResponseFromExt>(),
     "at offset 41: open_panel.lines[2]: expected string, found object"},
    {"content_element_field_wrong", R"({"content":[{},{"text":1}]})", As<ToolResultFromExt>(),
     ": content[1].text: "},
    {"content_element_not_object", R"({"content":["x"]})", As<ToolResultFromExt>(),
     "at offset 12: content[0]: expected object, found string"},
    {"top_level_array", "[]", As<Frame>(), "at offset 0: expected object, found array"},
    {"top_level_string", R"("ready")", As<Frame>(), "expected object, found string"},
    {"top_level_number", "1", As<Frame>(), "expected object, found number"},
    {"top_level_flag", "true", As<PanelKeyFromHost>(), "expected object, found boolean"},
    {"empty_line", "", As<Frame>(), "offset 0"},
    {"whitespace_only", "  ", As<Frame>(), "offset"},
    {"trailing_value", R"({"type":"x"} {})", As<Frame>(), "offset 13"},
    {"truncated_object", R"({"type":"x")", As<Frame>(), "offset"},
    {"unknown_key_invalid_value", R"({"extra":[1,],"type":"x"})", As<Frame>(), ": extra: "},
    {"raw_invalid", R"({"args":{"a":}})", As<ToolCallFromHost>(), ": args: "},
    {"invalid_text_in_raw", R"({"args":"\x"})", As<ToolCallFromHost>(), ": args: "},
    {"too_deep_in_unknown_key", "{\"x\":" + Deep(10001) + "}", As<Frame>(), ": x: "},
    {"too_deep_in_raw", "{\"args\":" + Deep(10001) + "}", As<ToolCallFromHost>(), ": args: "},
    {"far_too_deep_top_level", Deep(1000000), As<Frame>(), "nesting deeper than 10000 levels"},
    {"far_too_deep_in_raw", "{\"args\":" + Deep(1000000) + "}", As<ToolCallFromHost>(), ": args: "},
};

class DecodeFailTable : public testing::TestWithParam<FailCase> {};

TEST_P(DecodeFailTable, FailsSayingWhere) {
  Result<std::string> msg = GetParam().decode(GetParam().line);
  // Stops here when the decode succeeded or failed with another code, as msg then holds no text to
  // search.
  ASSERT_TRUE(msg.ok()) << msg.error().message;
  // find gives npos when the part is absent; the whole message is then printed for comparison.
  EXPECT_NE(msg->find(GetParam().want), std::string::npos) << *msg;
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, DecodeFailTable, testing::ValuesIn(kFailCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Nesting within the limit is fine: the limit counts the line's own object too.
TEST(DecodeDepth, NestingUpToTheLimitDecodes) {
  // 9999 arrays inside the line's object make 10000 levels, the deepest that decodes.
  Result<ToolCallFromHost> got = Decode<ToolCallFromHost>("{\"args\":" + Deep(9999) + "}");
  ASSERT_TRUE(got.ok()) << got.error().message;
  // A raw value keeps the line's bytes as they stand, so 9999 opening and 9999 closing brackets
  // must be there, 19998 bytes.
  EXPECT_EQ(got->Args.bytes().size(), 2 * 9999u);
}

}  // namespace
}  // namespace extproto
