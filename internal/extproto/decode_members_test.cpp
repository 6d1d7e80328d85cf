// The reader loop's decoding of a line read once (DecodeEnvelope, then DecodeMembers) gives
// what Decode gives for the envelope and for every record from the host: the same records and
// the same errors, word for word, whatever the line holds.
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "extproto/extproto.hpp"
#include "extproto/print_records_for_tests.hpp"

namespace extproto {
namespace {

// Returns what a decoding gave, as one text: the record's line or the error's message.
template <class R>
std::string Outcome(const Result<R>& got) {
  // The prefix keeps a failure from being taken for a record, whose encoded line starts with a
  // brace.
  if (!got.ok()) return "error: " + got.error().message;
  Result<std::string> line = Encode(*got);
  return line.ok() ? *line : "unencodable: " + line.error().message;
}

// members and envelope must come from DecodeEnvelope on this same line, since the notes hold
// offsets into it. name says which record differed when a check fails.
template <class R>
void ExpectRecordAsDecode(std::string_view line, const LineMembers& members, const Frame& envelope,
                          const char* name) {
  const Result<R> want = Decode<R>(line);
  // DecodeMembers moves the fields it shares with the envelope out of it, so it gets a copy and
  // the caller's stays whole for the next record.
  const Result<R> got = DecodeMembers<R>(line, members, Frame(envelope));
  EXPECT_EQ(Outcome(got), Outcome(want)) << name;
  // The records are compared directly as well, because their text can hide a difference: an empty
  // raw value is written as null, just like one that holds the bytes null. When either side failed
  // there is no record to compare, and the texts have already settled it.
  if (want.ok() && got.ok()) {
    EXPECT_TRUE(*got == *want) << name;
  }
}

struct LineCase {
  const char* name;
  std::string line;
};

// Gives n + 3 members: type, then n unknown keys, then id and args. The last two are the ones that
// would be missing if the notes ran out of room. ManyMembers(13) makes 16 members and
// ManyMembers(40) makes 43.
std::string ManyMembers(int n) {
  std::string line = R"({"type":"tool_call")";
  for (int i = 0; i < n; ++i) line += ",\"extra" + std::to_string(i) + "\":" + std::to_string(i);
  return line + R"(,"id":"late","args":{"a": 1}})";
}

// A line here needs a good envelope but not good records: in {"type":"event","step":3.5} the
// envelope skips step, while EventFromHost fails on it and DecodeMembers must fall back to Decode
// for the error. The line null notes no members and leaves the records empty.
const LineCase kLines[] = {
    {"tool_call", R"({"type":"tool_call","id":"c1","name":"todo_manage","args":{"a": 1}})"},
    {"spaces_everywhere",
     " { \"type\" : \"tool_call\" ,\t\"args\" :\n [ 1 , 2 ] , \"id\" : \"x\" } "},
    {"keys_by_case_folding", R"({"TYPE":"panel_key","Panel_ID":"p","KEY":"up","extra":1})"},
    {"kelvin_and_long_s_fold",
     "{\"type\":\"panel_key\",\"\xE2\x84\xAA"
     "ey\":\"k\",\"\xC5\xBF"
     "tep\":2}"},
    {"escaped_keys", R"({"t\u0079pe":"event","\u0073tep":4,"te\u0078t":"a\u00e9\ud83d\ude00"})"},
    {"later_key_wins", R"({"type":"event","text":"a","Text":"b","step":1,"STEP":2})"},
    {"later_null_keeps_text_and_int",
     R"({"type":"event","text":"a","text":null,"step":3,"step":null})"},
    {"null_raw_value", R"({"type":"tool_call","args":null})"},
    {"raw_value_replaced", R"({"type":"tool_call","args":{"x":1},"args":[true, "y"]})"},
    {"invalid_utf8_and_lone_surrogate",
     "{\"type\":\"notify\",\"text\":\"\xC3\\ud800\xFF\",\"key\":\"\xE2\x82\"}"},
    {"step_as_string", R"({"type":"event","step":"3"})"},
    {"step_as_fraction", R"({"type":"event","step":3.5})"},
    {"step_as_exponent", R"({"type":"event_intercept","step":1e3})"},
    {"step_out_of_range", R"({"type":"event","step":9223372036854775808})"},
    {"step_at_the_limits",
     R"({"type":"event","step":-9223372036854775808,"Step":9223372036854775807})"},
    {"text_as_number", R"({"type":"panel_key","key":5})"},
    {"text_as_object", R"({"type":"command_invoked","args":{"a":1}})"},
    {"name_as_array", R"({"type":"tool_call","name":["todo"]})"},
    {"protocol_version_and_dirs",
     R"({"type":"hello_ack","protocol_version":1,"kiv_version":"0.9","cwd":"/w","data_dir":"/d"})"},
    {"null_line", "null"},
    {"empty_object", "{}"},
    {"type_null", R"({"type":null,"id":null})"},
    {"sixteen_members", ManyMembers(13)},
    {"more_members_than_noted", ManyMembers(40)},
    {"keys_longer_than_noted",
     R"({"type":"event",")" + std::string(300, 'k') + R"(":1,"text":"t"})"},
    {"nested_unknown_values",
     R"({"type":"event","x":{"y":[{"z":null}]},"tool_args":{"q":[1,{"r":"s"}]}})"},
};

// gtest finds this by argument-dependent lookup; without it a failure would show the struct's raw
// bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LineReadOnce : public testing::TestWithParam<LineCase> {};

TEST_P(LineReadOnce, GivesWhatDecodeGives) {
  const std::string& line = GetParam().line;
  // Starts empty for each line, as DecodeEnvelope adds to the notes it is given.
  LineMembers members;
  const Result<Frame> envelope = DecodeEnvelope(line, members);
  const Result<Frame> want = Decode<Frame>(line);
  // A differing or failed envelope ends the test, since the records below take fields from it and
  // *envelope needs a value.
  ASSERT_EQ(Outcome(envelope), Outcome(want));
  ASSERT_TRUE(envelope.ok()) << "every line here has a good envelope";
  // All seven records are tried whatever type says, so a line also meets records that lack some of
  // its keys.
  ExpectRecordAsDecode<HelloAckFromHost>(line, members, *envelope, "hello_ack");
  ExpectRecordAsDecode<CommandInvokedFromHost>(line, members, *envelope, "command_invoked");
  ExpectRecordAsDecode<ToolCallFromHost>(line, members, *envelope, "tool_call");
  ExpectRecordAsDecode<EventFromHost>(line, members, *envelope, "event");
  ExpectRecordAsDecode<EventInterceptFromHost>(line, members, *envelope, "event_intercept");
  ExpectRecordAsDecode<PanelKeyFromHost>(line, members, *envelope, "panel_key");
  ExpectRecordAsDecode<PanelCloseFromHost>(line, members, *envelope, "panel_close");
}

INSTANTIATE_TEST_SUITE_P(Table, LineReadOnce, testing::ValuesIn(kLines),
                         [](const testing::TestParamInfo<LineCase>& p) {
                           return std::string(p.param.name);
                         });

// The envelope's own failures are Decode's, byte for byte: they reach the host's diagnostics.
const LineCase kBadEnvelopes[] = {
    {"empty", ""},
    {"blank", "  \t"},
    {"cut_off", R"({"type":"tool_call","args":{"a":)"},
    {"text_after", R"({"type":"ready"} x)"},
    {"array", "[1]"},
    {"string", R"("tool_call")"},
    {"number", "12"},
    {"boolean", "true"},
    {"type_as_number", R"({"type":7})"},
    {"id_as_object", R"({"type":"tool_call","id":{}})"},
    {"invalid_unknown_value", R"({"type":"tool_call","args":{"a":tru}})"},
    {"too_deep",
     R"({"type":"event","x":)" + std::string(10001, '[') + std::string(10001, ']') + "}"},
};

// A fixture of its own, because a TEST_P runs over each table instantiated for its fixture, and
// these lines would fail the good-envelope check of LineReadOnce.
class EnvelopeReadOnce : public testing::TestWithParam<LineCase> {};

// The rows fail at different steps: type_as_number while a member is read, too_deep while an
// unknown value is skipped, and text_after in Finish, once the object itself has been read.
TEST_P(EnvelopeReadOnce, FailsAsDecodeFails) {
  LineMembers members;
  const Result<Frame> got = DecodeEnvelope(GetParam().line, members);
  // Without this, a row that decodes both ways would pass on matching records and test no failure.
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(Outcome(got), Outcome(Decode<Frame>(GetParam().line)));
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeReadOnce, testing::ValuesIn(kBadEnvelopes),
                         [](const testing::TestParamInfo<LineCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace extproto
