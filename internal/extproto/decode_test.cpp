// Decode: key matching, duplicate keys, nulls, raw values and string decoding.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "extproto/extproto.hpp"
#include "extproto/print_records_for_tests.hpp"

namespace extproto {
namespace {

using Check = std::function<testing::AssertionResult(std::string_view line)>;

// Decodes the line as R and compares it with want.
template <class R>
Check Gives(R want) {
  // want is held inside the closure, so Check is one type for all records and the rows fit in one
  // table. The decode happens when the test calls the closure, not when the table is built.
  return [want = std::move(want)](std::string_view line) -> testing::AssertionResult {
    Result<R> got = Decode<R>(line);
    if (!got.ok()) return testing::AssertionFailure() << "failed: " << got.error().message;
    // Records are compared by value, not by their encoded text, so that an empty content list and
    // an absent one count as different.
    if (!(*got == want)) {
      // The text travels in the AssertionResult and is printed by the EXPECT_TRUE that receives
      // it.
      return testing::AssertionFailure()
             << "got " << testing::PrintToString(*got) << "want " << testing::PrintToString(want);
    }
    return testing::AssertionSuccess();
  };
}

struct DecodeCase {
  const char* name;
  // Where a letter that is also a hex digit follows a \x escape, the literal is split in two:
  // "\xFF" then "b", because \xFFb would be read as one escape.
  std::string line;
  Check check;
};

// These strings must stand above the table: its rows use them, and such objects in one source file
// are built in the order they are defined. The sign takes three bytes, so the key it starts has
// five, yet it matches the three-byte key.
const std::string kKelvin = "\xE2\x84\xAA";       // U+212A, folds to 'k'
// Two bytes for one letter, so a five-byte key matches the four-byte step.
const std::string kLongS = "\xC5\xBF";            // U+017F, folds to 's'
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Wanted records are filled by position, so a field added in the middle of a record shifts the
// values here. When a key repeats, the later value wins, but null follows the field's kind: text,
// integers and flags keep what they had, lists become empty, optional values absent, and raw
// values take the four bytes null. So {"step":3,"step":null} gives 3, while
// {"args":{},"args":null} gives null. A later open_panel replaces the earlier one whole, title
// included. The lowest integer is written as a subtraction because 9223372036854775808 does not
// fit a signed 64-bit literal.
const DecodeCase kDecodeCases[] = {
    {"keys_without_case_and_unknown_ignored",
     R"({"TYPE":"panel_key","Panel_ID":"p","key":"up","extra":1})",
     Gives(PanelKeyFromHost{"panel_key", "p", "up", ""})},
    {"kelvin_sign_folds_to_k", "{\"" + kKelvin + "EY\":\"up\"}",
     Gives(PanelKeyFromHost{"", "", "up", ""})},
    {"long_s_folds_to_s", "{\"" + kLongS + "tep\":4}",
     Gives(EventFromHost{"", "", 4, "", "", "", "", {}, ""})},
    {"angstrom_sign_folds_to_no_ascii_letter",
     "{\"\xE2\x84\xAB"
     "ey\":\"up\"}",
     Gives(PanelKeyFromHost{})},
    {"exact_then_folded_later_wins", R"({"key":"a","KEY":"b"})",
     Gives(PanelKeyFromHost{"", "", "b", ""})},
    {"folded_then_exact_later_wins", R"({"KEY":"a","key":"b"})",
     Gives(PanelKeyFromHost{"", "", "b", ""})},
    {"duplicate_text_later_wins", R"({"text":"a","text":"b"})",
     Gives(PanelKeyFromHost{"", "", "", "b"})},
    {"later_null_keeps_text", R"({"text":"a","Text":null})",
     Gives(PanelKeyFromHost{"", "", "", "a"})},
    {"later_null_keeps_integer", R"({"step":3,"step":null})",
     Gives(EventFromHost{"", "", 3, "", "", "", "", {}, ""})},
    {"integer_step", R"({"type":"event","step":3})",
     Gives(EventFromHost{"event", "", 3, "", "", "", "", {}, ""})},
    {"integer_after_whitespace", "{\"step\":\t-12 }",
     Gives(EventFromHost{"", "", -12, "", "", "", "", {}, ""})},
    {"integer_extremes", R"({"protocol_version":-9223372036854775808})",
     Gives(HelloAckFromHost{"", -9223372036854775807 - 1, "", "", "", "", "", ""})},
    {"integer_max", R"({"protocol_version":9223372036854775807})",
     Gives(HelloAckFromHost{"", 9223372036854775807, "", "", "", "", "", ""})},
    {"raw_args_kept_with_spaces", R"({"type":"tool_call","args":{"a": 1}})",
     Gives(ToolCallFromHost{"tool_call", "", "", RawJSON{R"({"a": 1})"}})},
    {"raw_args_kept_with_escapes", R"({"args":[ "\u003c" , 1.5e3 ]})",
     Gives(ToolCallFromHost{"", "", "", RawJSON{R"([ "\u003c" , 1.5e3 ])"}})},
    {"raw_args_null_is_four_bytes", R"({"args":null})",
     Gives(ToolCallFromHost{"", "", "", RawJSON{"null"}})},
    {"raw_args_absent_is_empty", R"({"type":"tool_call","id":"1","name":"t"})",
     Gives(ToolCallFromHost{"tool_call", "1", "t", RawJSON{}})},
    {"raw_later_null_replaces", R"({"args":{},"args":null})",
     Gives(ToolCallFromHost{"", "", "", RawJSON{"null"}})},
    {"list_later_replaces", R"({"capabilities":["a","b"],"capabilities":["c"]})",
     Gives(HelloFromExt{"", "", "", {"c"}})},
    {"list_later_null_empties", R"({"capabilities":["a"],"capabilities":null})",
     Gives(HelloFromExt{})},
    {"list_null_element_is_empty_text", R"({"capabilities":["a",null]})",
     Gives(HelloFromExt{"", "", "", {"a", ""}})},
    {"content_empty_is_present", R"({"content":[]})",
     Gives(ToolResultFromExt{"", "", std::vector<ContentBlock>{}, false})},
    {"content_null_is_absent", R"({"content":[{"type":"text"}],"content":null})",
     Gives(ToolResultFromExt{"", "", std::nullopt, false})},
    {"content_blocks", R"({"content":[{"type":"text","text":"hi"},null],"is_error":true})",
     Gives(ToolResultFromExt{"", "", std::vector<ContentBlock>{{"text", "hi", "", ""}, {}}, true})},
    {"flag_later_null_keeps", R"({"is_error":true,"is_error":null})",
     Gives(ToolResultFromExt{"", "", std::nullopt, true})},
    {"nested_record_later_replaces_whole",
     R"({"open_panel":{"id":"a","title":"t"},"open_panel":{"id":"b"}})",
     Gives(CommandResponseFromExt{"", "", "", "", "", "", PanelSpec{"b", "", {}, ""}, ""})},
    {"nested_record_null_is_absent", R"({"open_panel":{"id":"a"},"open_panel":null})",
     Gives(CommandResponseFromExt{})},
    {"nested_keys_fold_too", R"({"open_panel":{"ID":"a","LINES":["x"]}})",
     Gives(CommandResponseFromExt{"", "", "", "", "", "", PanelSpec{"a", "", {"x"}, ""}, ""})},
    {"line_null_gives_empty_record", " null ", Gives(HelloAckFromHost{})},
    {"whitespace_around", " \t{\"type\" : \"x\" }\r\n", Gives(Frame{"x", ""})},
    {"envelope_skips_other_keys", R"({"name":{"a":[1,{"b":null}]},"type":"tool_call","id":"9"})",
     Gives(Frame{"tool_call", "9"})},
    {"escapes_decoded", R"({"text":"a\u0041\n\"\\\/\ud83d\ude00"})",
     Gives(PanelKeyFromHost{"", "", "", "aA\n\"\\/\xF0\x9F\x98\x80"})},
    {"escaped_key_matches", R"({"\u0074ext":"x"})", Gives(PanelKeyFromHost{"", "", "", "x"})},
    {"unpaired_surrogate_escape_is_replacement", R"({"text":"a\ud800b"})",
     Gives(PanelKeyFromHost{"", "", "", "a" + kReplacement + "b"})},
    {"invalid_byte_is_replacement",
     "{\"text\":\"a\xFF"
     "b\"}",
     Gives(PanelKeyFromHost{"", "", "", "a" + kReplacement + "b"})},
    {"overlong_form_byte_by_byte", "{\"text\":\"\xC0\xAF\"}",
     Gives(PanelKeyFromHost{"", "", "", kReplacement + kReplacement})},
    {"encoded_surrogate_byte_by_byte", "{\"text\":\"\xED\xA0\x80\"}",
     Gives(PanelKeyFromHost{"", "", "", kReplacement + kReplacement + kReplacement})},
};

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, FillsRecord) {
  EXPECT_TRUE(GetParam().check(GetParam().line));
}

// A new row needs a name that no other row has, since gtest rejects repeated test names.
INSTANTIATE_TEST_SUITE_P(Lines, DecodeTable, testing::ValuesIn(kDecodeCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace extproto
