#include <kivext/json/reader.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <kivext/json/writer.hpp>

namespace kivext::json {
namespace {

using namespace std::string_view_literals;

struct StringCase {
  const char* name;
  std::string_view text;
  std::string_view want;
};

const StringCase kStringCases[] = {
    {"Plain", R"("abc")"sv, "abc"sv},
    {"SimpleEscapes", R"("\"\\\/\b\f\n\r\t")"sv, "\"\\/\b\f\n\r\t"sv},
    {"UnicodeEscapes", R"("\u0041\u00e9\u20AC")"sv, "A\xC3\xA9\xE2\x82\xAC"sv},
    {"EscapedNul", R"("a\u0000b")"sv, "a\0b"sv},
    {"SurrogatePair", R"("\ud83d\ude00")"sv, "\xF0\x9F\x98\x80"sv},
    // The last low surrogate, and with it the last code point of all.
    {"PairEndingInTheLastLow", R"("\uD83C\uDFFF")"sv, "\xF0\x9F\x8F\xBF"sv},
    {"PairOfTheLastCodePoint", R"("\uDBFF\uDFFF")"sv, "\xF4\x8F\xBF\xBF"sv},
    {"LoneHighAtEnd", R"("\ud83d")"sv, "\xEF\xBF\xBD"sv},
    {"LoneHighBeforeText", R"("\ud83dx")"sv, "\xEF\xBF\xBDx"sv},
    {"LoneLow", R"("\ude00")"sv, "\xEF\xBF\xBD"sv},
    {"HighThenOtherEscape", R"("\ud83d\u0041")"sv,
     "\xEF\xBF\xBD"
     "A"sv},
    {"HighThenPair", R"("\ud83d\ud83d\ude00")"sv, "\xEF\xBF\xBD\xF0\x9F\x98\x80"sv},
    {"HighThenSimpleEscape", R"("\ud800\n")"sv, "\xEF\xBF\xBD\n"sv},
    // U+E000 is no low surrogate: the pair is not one code point.
    {"HighThenPrivateUse", R"("\uD800\uE000")"sv, "\xEF\xBF\xBD\xEE\x80\x80"sv},
    {"RawValidUtf8Kept", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\x7f\""sv,
     "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\x7f"sv},
    {"RawInvalidBytes",
     "\"a\xFF"
     "b\x80\""sv,
     "a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"sv},
    {"RawOverlong", "\"\xC0\x80\""sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"RawLeadF5", "\"\xF5\x80\x80\x80\""sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"RawSurrogate", "\"\xED\xA0\x80\""sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"RawTruncatedBeforeQuote", "\"\xE2\x82\""sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
};

class ReadStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(ReadStringTest, Decodes) {
  Reader r(GetParam().text);
  std::string out = "stale";
  Status st = r.ReadString(out);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(out, GetParam().want);
  EXPECT_TRUE(r.Finish());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadStringTest, testing::ValuesIn(kStringCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Strings are scanned sixteen or eight bytes at a time, so a byte that needs attention is
// tried at every place in a block, in the next block and in the bytes left over at the end of
// the text, with text after the string and without.
struct PlacedByteCase {
  const char* name;
  std::string_view raw;      // placed inside the string
  std::string_view decoded;  // what it decodes to; empty with an error
  std::string_view error;    // the error after "at offset N: ", N being where raw starts
};

const PlacedByteCase kPlacedByteCases[] = {
    {"Escape", R"(\n)"sv, "\n"sv, ""sv},
    {"EscapedQuote", R"(\")"sv, "\""sv, ""sv},
    {"UnicodeEscape", R"(\u00e9)"sv, "\xC3\xA9"sv, ""sv},
    {"ValidUtf8", "\xE2\x82\xAC"sv, "\xE2\x82\xAC"sv, ""sv},
    {"InvalidByte", "\xFF"sv, "\xEF\xBF\xBD"sv, ""sv},
    {"ControlByte", "\x1F"sv, ""sv, "unescaped control character byte 0x1f in string"sv},
    {"NulByte", "\0"sv, ""sv, "unescaped control character byte 0x00 in string"sv},
    // The bytes on either side of the signed boundary: DEL stands for itself, 0x80 is invalid.
    {"Del", "\x7F"sv, "\x7F"sv, ""sv},
    {"LoneContinuation", "\x80"sv, "\xEF\xBF\xBD"sv, ""sv},
};

class PlacedByteTest : public testing::TestWithParam<PlacedByteCase> {};

TEST_P(PlacedByteTest, FoundAtEveryOffset) {
  const PlacedByteCase& c = GetParam();
  for (std::size_t before = 0; before < 36; ++before) {
    for (std::size_t after : {0, 3, 11}) {
      for (std::string_view trailer : {""sv, "          ,1"sv}) {
        const std::string head(before, 'a');
        const std::string tail(after, 'b');
        std::string text(1, '"');
        text.append(head).append(c.raw).append(tail).push_back('"');
        text.append(trailer);
        SCOPED_TRACE(testing::PrintToString(text));

        std::string out;
        Reader decoding(text);
        Status st = decoding.ReadString(out);
        Reader skipping(text);
        Status skipped = skipping.Skip();
        if (c.error.empty()) {
          ASSERT_TRUE(st) << st.error().message;
          EXPECT_EQ(out, head + std::string(c.decoded) + tail);
          EXPECT_EQ(decoding.offset(), text.size() - trailer.size());
          ASSERT_TRUE(skipped) << skipped.error().message;
          EXPECT_EQ(skipping.offset(), text.size() - trailer.size());
        } else {
          const std::string want =
              "at offset " + std::to_string(1 + before) + ": " + std::string(c.error);
          ASSERT_FALSE(st);
          EXPECT_EQ(st.error().message, want);
          ASSERT_FALSE(skipped);
          EXPECT_EQ(skipped.error().message, want);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlacedByteTest, testing::ValuesIn(kPlacedByteCases),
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
