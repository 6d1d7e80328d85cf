/*
 * Checks that AppendCompact strips whitespace outside strings, rewrites certain characters inside
 * them and refuses text that is not exactly one JSON value. Two tables drive two parameterised
 * suites, one for accepted texts and one for rejected ones, and separate tests probe the nesting
 * limit. The output string is filled beforehand in both suites, which shows that success appends
 * to it and failure leaves it unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <kivext/json/writer.hpp>

namespace kivext::json {
namespace {

using namespace std::string_view_literals;

// The name becomes part of the GoogleTest test name, so it may hold only letters, digits and
// underscores, and must be unique within its table.
struct CompactCase {
  const char* name;
  std::string_view raw;
  std::string_view want;
};

const CompactCase kCompactCases[] = {
    {"WhitespaceRemoved", " {\n\t\"a\" : [ 1 , 2 ] ,\r\n \"b\" : { } } "sv,
     R"({"a":[1,2],"b":{}})"sv},
    {"Scalar", " -1.5e+3\n"sv, "-1.5e+3"sv},
    {"Literals", "[ true , false , null ]"sv, "[true,false,null]"sv},
    {"StringSpacesKept", R"([ "  a  b  " ])"sv, R"(["  a  b  "])"sv},
    {"EscapesKept", R"("\n\u0041\"\/ \\")"sv, R"("\n\u0041\"\/ \\")"sv},
    {"EscapedQuoteThenSpaces", R"(["a\" ]" , 1])"sv, R"(["a\" ]",1])"sv},
    {"HtmlEscapedInValues", R"({"k": "<a>&"})"sv, R"({"k":"\u003ca\u003e\u0026"})"sv},
    {"HtmlEscapedInKeys", R"({"<>": 1})"sv, R"({"\u003c\u003e":1})"sv},
    {"SeparatorsEscaped",
     "\"a\xE2\x80\xA8"
     "b\xE2\x80\xA9\""sv,
     R"("a\u2028b\u2029")"sv},
    {"SeparatorAfterEscapedBackslash", "\"\\\\\xE2\x80\xA8\""sv, R"("\\\u2028")"sv},
    // One \ufffd per byte that is not part of valid UTF-8, the count the text writer uses:
    // a stray byte, an overlong form and an encoded surrogate, byte by byte.
    {"InvalidUtf8Replaced", "[\"\xFF\xC0\x80\xED\xA0\x80\"]"sv,
     R"(["\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd"])"sv},
    {"InvalidUtf8AmongValid",
     "\"a\xC3\xA9\xFF"
     "b\xF0\x9F\x98\x80\""sv,
     "\"a\xC3\xA9\\ufffd"
     "b\xF0\x9F\x98\x80\""sv},
    {"TruncatedSequenceBeforeTheQuote", "[\"\xE2\x80\", 1]"sv, R"(["\ufffd\ufffd",1])"sv},
    {"InvalidUtf8InAKey", "{\"\xFE\": \"\xC3\"}"sv, R"({"\ufffd":"\ufffd"})"sv},
    {"EscapesStayEscapes", R"("\u00ff\ud800")"sv, R"("\u00ff\ud800")"sv},
    {"OtherUnicodeAndDelKept", "\"\xC3\xA9\x7f\xF0\x9F\x98\x80\""sv,
     "\"\xC3\xA9\x7f\xF0\x9F\x98\x80\""sv},
};

class CompactTest : public testing::TestWithParam<CompactCase> {};

TEST_P(CompactTest, Compacts) {
  std::string out = "prefix:";
  Status st = AppendCompact(out, GetParam().raw);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(out, "prefix:" + std::string(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompactTest, testing::ValuesIn(kCompactCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

struct RejectCase {
  const char* name;
  std::string_view raw;
  std::string_view message;
};

// Errors at the end of input put the offset last and give the text's length, 3 for " \n "; the
// others put it first. For a bad escape it is the offset of the backslash, 1, not of the letter
// after it.
const RejectCase kRejectCases[] = {
    {"Empty", ""sv, "unexpected end of input at offset 0"sv},
    {"WhitespaceOnly", " \n "sv, "unexpected end of input at offset 3"sv},
    {"TwoValues", "1 2"sv, "at offset 2: expected end of input, found '2'"sv},
    {"TwoObjects", "{}{}"sv, "at offset 2: expected end of input, found '{'"sv},
    {"Unclosed", "{\"a\":1"sv, "unexpected end of input at offset 6"sv},
    {"TrailingComma", "[1,]"sv, "at offset 3: expected array element after ','"sv},
    {"FormFeedIsNotWhitespace", "\f1"sv, "at offset 0: expected a JSON value, found byte 0x0c"sv},
    {"NoBreakSpaceIsNotWhitespace", "1\xC2\xA0"sv,
     "at offset 1: expected end of input, found byte 0xc2"sv},
    {"RawNewlineInString", "\"a\nb\""sv,
     "at offset 2: unescaped control character byte 0x0a in string"sv},
    {"BadEscape", R"("\x")"sv, "at offset 1: invalid escape in string"sv},
};

class CompactRejectTest : public testing::TestWithParam<RejectCase> {};

// Nothing is appended because the whole text is validated before any copying. Otherwise "1 2"
// would leave its 1 behind before the second value is noticed.
TEST_P(CompactRejectTest, AppendsNothing) {
  std::string out = "prefix";
  Status st = AppendCompact(out, GetParam().raw);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, GetParam().message);
  EXPECT_EQ(out, "prefix");
}

INSTANTIATE_TEST_SUITE_P(Cases, CompactRejectTest, testing::ValuesIn(kRejectCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// A depth of 2 gives "[[]]", which has no whitespace and so compacts to itself.
std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(CompactDepthTest, LimitIsTenThousandLevels) {
  std::string out;
  ASSERT_TRUE(AppendCompact(out, Nested(10000)));
  EXPECT_EQ(out, Nested(10000));

  out.clear();
  // Levels are counted from 1 and offsets from 0, so the bracket that opens level 10001 stands at
  // offset 10000.
  Status st = AppendCompact(out, Nested(10001));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "at offset 10000: nesting deeper than 10000 levels");
  EXPECT_TRUE(out.empty());
}

// The error is the same as for balanced brackets: the limit stops the reader long before it could
// find the closing brackets missing at offset 100000.
TEST(CompactDepthTest, HundredThousandOpenArraysRejected) {
  std::string out;
  Status st = AppendCompact(out, std::string(100000, '['));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "at offset 10000: nesting deeper than 10000 levels");
}

}  // namespace
}  // namespace kivext::json
