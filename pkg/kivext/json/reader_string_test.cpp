/*
 * Checks how quoted JSON strings become UTF-8, from escapes as well as from raw bytes. A table
 * drives one parameterized test that decodes a whole document and then calls Finish, so leftover
 * input fails too. A second test sends ill-formed bytes through the writer's AppendString and
 * through ReadString, and requires the same number of replacement characters from both.
 */
#include "reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "writer.hpp"

namespace kivext::json {
namespace {

using namespace std::string_view_literals;

struct StringCase {
  const char* name;
  std::string_view text;
  std::string_view want;
};

// The sv suffix keeps the length of each literal, so the wanted "a\0b" is three bytes instead of
// stopping at the NUL. A surrogate pair is combined: d83d and de00 give U+1F600, the bytes F0 9F
// 98 80. A high or low half without its partner becomes one U+FFFD, and the text after it is kept.
const StringCase kStringCases[] = {
    {"Plain", R"("abc")"sv, "abc"sv},
    {"SimpleEscapes", R"("\"\\\/\b\f\n\r\t")"sv, "\"\\/\b\f\n\r\t"sv},
    {"UnicodeEscapes", R"("\u0041\u00e9\u20AC")"sv, "A\xC3\xA9\xE2\x82\xAC"sv},
    {"EscapedNul", R"("a\u0000b")"sv, "a\0b"sv},
    {"SurrogatePair", R"("\ud83d\ude00")"sv, "\xF0\x9F\x98\x80"sv},
    {"LoneHighAtEnd", R"("\ud83d")"sv, "\xEF\xBF\xBD"sv},
    {"LoneHighBeforeText", R"("\ud83dx")"sv, "\xEF\xBF\xBDx"sv},
    {"LoneLow", R"("\ude00")"sv, "\xEF\xBF\xBD"sv},
    {"HighThenOtherEscape", R"("\ud83d\u0041")"sv,
     "\xEF\xBF\xBD"
     "A"sv},
    {"HighThenPair", R"("\ud83d\ud83d\ude00")"sv, "\xEF\xBF\xBD\xF0\x9F\x98\x80"sv},
    {"HighThenSimpleEscape", R"("\ud800\n")"sv, "\xEF\xBF\xBD\n"sv},
    {"RawValidUtf8Kept", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\x7f\""sv,
     "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\x7f"sv},
    {"RawInvalidBytes",
     "\"a\xFF"
     "b\x80\""sv,
     "a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"sv},
    {"RawOverlong", "\"\xC0\x80\""sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"RawSurrogate", "\"\xED\xA0\x80\""sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"RawTruncatedBeforeQuote", "\"\xE2\x82\""sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
};

class ReadStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(ReadStringTest, Decodes) {
  Reader r(GetParam().text);
  // Starts non-empty to show that ReadString replaces the old content instead of appending to it.
  std::string out = "stale";
  Status st = r.ReadString(out);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(out, GetParam().want);
  EXPECT_TRUE(r.Finish());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadStringTest, testing::ValuesIn(kStringCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

std::size_t CountOccurrences(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t i = s.find(what); i != std::string_view::npos; i = s.find(what, i + 1)) ++n;
  return n;
}

// The writer's \ufffd count and the reader's U+FFFD count agree on every invalid form.
TEST(ReadStringTest, ReplacementCountMatchesWriter) {
  const std::string_view inputs[] = {
      "\x80"sv,
      "\xE2\x82"sv,
      "\xF0\x9F\x98"sv,
      "\xC0\x80"sv,
      "\xC1\xBF"sv,
      "\xE0\x80\x80"sv,
      "\xED\xA0\x80"sv,
      "\xED\xBF\xBF"sv,
      "\xF0\x80\x80\x80"sv,
      "\xF4\x90\x80\x80"sv,
      "\xF5\x80"sv,
      "\xFF\xFE"sv,
      "\xE2\xE2\x80\xA8"sv,
      "\xC3"sv,
      "a\xF0\x9F\x98\x80\x80"sv,
  };
  for (std::string_view in : inputs) {
    std::string written;
    AppendString(written, in);
    std::string raw(1, '"');
    // The inputs hold no quote, backslash or control character, so the quotes alone make each a
    // JSON string.
    raw.append(in).push_back('"');
    std::string decoded;
    Reader r(raw);
    ASSERT_TRUE(r.ReadString(decoded));
    EXPECT_EQ(CountOccurrences(decoded, "\xEF\xBF\xBD"), CountOccurrences(written, "\\ufffd"))
        << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace kivext::json
