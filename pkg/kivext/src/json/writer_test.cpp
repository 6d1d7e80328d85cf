/*
 * Checks the exact bytes the JSON writer produces, from string escaping up to whole documents. One
 * table of escape cases drives three parameterised tests, which run each case alone, shifted among
 * plain bytes, and across the end of a chunk. The remaining tests drive a Writer through nested
 * calls and compare its text, covering indentation, compact form, numbers and raw values. Finite
 * doubles are also read back through Reader, and rejected raw values must leave the writer able to
 * continue.
 */
#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kivext::json {
namespace {

using namespace std::string_view_literals;

// The views carry their own lengths, so an input may contain a zero byte. The name becomes part of
// a test's name, so it must be unique and made of letters and digits.
struct EscapeCase {
  const char* name;
  std::string_view in;
  std::string_view want;  // without the surrounding quotes
};

const EscapeCase kEscapeCases[] = {
    {"Empty", ""sv, ""sv},
    {"PlainAscii", "hello, world /~"sv, "hello, world /~"sv},
    {"QuoteAndBackslash", "a\"b\\c"sv, R"(a\"b\\c)"sv},
    {"ShortEscapes", "\b\f\n\r\t"sv, R"(\b\f\n\r\t)"sv},
    {"OtherControlBytes", "\x00\x01\x1f\x0b"sv, R"(\u0000\u0001\u001f\u000b)"sv},
    {"HtmlCharacters", "a<b>c&d"sv, R"(a\u003cb\u003ec\u0026d)"sv},
    {"DelKept", "\x7f"sv, "\x7f"sv},
    {"TwoByteKept", "\xC3\xA9"sv, "\xC3\xA9"sv},
    {"ThreeByteKept", "\xE2\x82\xAC"sv, "\xE2\x82\xAC"sv},
    {"FourByteKept", "\xF0\x9F\x98\x80"sv, "\xF0\x9F\x98\x80"sv},
    {"HighestCodePointKept", "\xF4\x8F\xBF\xBF"sv, "\xF4\x8F\xBF\xBF"sv},
    {"ReplacementCharacterKept", "\xEF\xBF\xBD"sv, "\xEF\xBF\xBD"sv},
    {"LineSeparator", "a\xE2\x80\xA8z"sv, R"(a\u2028z)"sv},
    {"ParagraphSeparator", "\xE2\x80\xA9"sv, R"(\u2029)"sv},
    {"NeighbourOfSeparatorsKept", "\xE2\x80\xAA"sv, "\xE2\x80\xAA"sv},
    {"LoneContinuation", "a\x80z"sv, R"(a\ufffdz)"sv},
    {"TruncatedAtEnd", "\xE2\x82"sv, R"(\ufffd\ufffd)"sv},
    {"TruncatedBeforeAscii", "\xF0\x9F\x98z"sv, R"(\ufffd\ufffd\ufffdz)"sv},
    {"OverlongTwoByte", "\xC0\x80"sv, R"(\ufffd\ufffd)"sv},
    {"OverlongThreeByte", "\xE0\x80\xAF"sv, R"(\ufffd\ufffd\ufffd)"sv},
    {"EncodedSurrogate", "\xED\xA0\x80"sv, R"(\ufffd\ufffd\ufffd)"sv},
    {"AboveHighestCodePoint", "\xF4\x90\x80\x80"sv, R"(\ufffd\ufffd\ufffd\ufffd)"sv},
    {"LeadF5", "\xF5\x80\x80\x80"sv, R"(\ufffd\ufffd\ufffd\ufffd)"sv},
    {"ByteFF", "\xFF"sv, R"(\ufffd)"sv},
    {"InvalidThenValid", "\xFF\xC3\xA9"sv, "\\ufffd\xC3\xA9"sv},
};

// Holds no state; it only hands each test its EscapeCase.
class AppendStringTest : public testing::TestWithParam<EscapeCase> {};

// Starts from a non-empty string to show that AppendString adds to what is there and puts the
// quotes around its own text only.
TEST_P(AppendStringTest, Escapes) {
  std::string out = "prefix";
  AppendString(out, GetParam().in);
  EXPECT_EQ(out, "prefix\"" + std::string(GetParam().want) + "\"");
}

// Each case must come out the same at any offset among plain ASCII on both sides, the
// neighbours included: '0x1F' next to ' ', '"' next to '#', DEL and the bytes around each
// escaped one. Plain runs are crossed sixteen bytes at a time, so the offsets span two blocks
// and more.
TEST_P(AppendStringTest, EscapesTheSameAtEveryOffsetAmongPlainBytes) {
  // 36 bytes, the same 18 twice, so the largest offset of 35 still fits. None of them is a
  // continuation byte, so a tail cannot complete a truncated sequence and change the expected
  // text.
  const std::string plain = "!#;=?~ \x7f[]{}%$az09!#;=?~ \x7f[]{}%$az09";
  for (std::size_t before = 0; before <= 35; ++before) {
    // The tail's length decides how the end is crossed: a four-byte case with no tail makes a
    // 16-byte text after 12 plain bytes, a whole block, but after 11 it makes 15 bytes, which go
    // one at a time.
    for (std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
      const std::string head = plain.substr(0, before);
      const std::string tail = plain.substr(plain.size() - after);
      std::string out;
      AppendString(out, head + std::string(GetParam().in) + tail);
      EXPECT_EQ(out, "\"" + head + std::string(GetParam().want) + tail + "\"")
          << before << " plain bytes before, " << after << " after";
    }
  }
}

// A long text is escaped a chunk of 4 KiB at a time: each case must come out the same where
// it straddles the end of a chunk.
TEST_P(AppendStringTest, EscapesTheSameAcrossTheEndOfAChunk) {
  for (std::size_t before = 4090; before <= 4096; ++before) {
    const std::string head(before, 'a');
    const std::string in = head + std::string(GetParam().in) + "tail";
    const std::string want = "\"" + head + std::string(GetParam().want) + "tail\"";
    std::string out;
    AppendString(out, in);
    EXPECT_EQ(out, want) << before << " plain bytes before";
  }
}

// Runs each TEST_P above once per table row, naming it after the row instead of its index.
INSTANTIATE_TEST_SUITE_P(Cases, AppendStringTest, testing::ValuesIn(kEscapeCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// The todos.json layout: two-space indent, `"key": value`, empty arrays on the key's line.
std::string Store(int kind) {
  Writer w(2);
  w.BeginObject();
  w.Key("items");
  // Kind 0 writes one item, 1 an empty array, and any other value null.
  if (kind == 0) {
    w.BeginArray();
    w.BeginObject();
    w.Key("text");
    w.String("Build something fun");
    w.Key("done");
    w.Bool(false);
    w.EndObject();
    w.EndArray();
  } else if (kind == 1) {
    w.BeginArray();
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("cursor");
  w.Int(0);
  w.EndObject();
  return w.take();
}

TEST(WriterTest, IndentedStarterStore) {
  const std::string want =
      "{\n"
      "  \"items\": [\n"
      "    {\n"
      "      \"text\": \"Build something fun\",\n"
      "      \"done\": false\n"
      "    }\n"
      "  ],\n"
      "  \"cursor\": 0\n"
      "}";
  // Pins the length apart from the text; the closing brace is the last byte, with no line feed
  // after it.
  EXPECT_EQ(want.size(), 104u);
  EXPECT_EQ(Store(0), want);
}

// An array that received no value gets no line break before its bracket, so [] stays on the key's
// line. null is two bytes longer than [], hence 34 against 32.
TEST(WriterTest, IndentedEmptyAndAbsentItems) {
  EXPECT_EQ(Store(1), "{\n  \"items\": [],\n  \"cursor\": 0\n}");
  EXPECT_EQ(Store(2), "{\n  \"items\": null,\n  \"cursor\": 0\n}");
  EXPECT_EQ(Store(1).size(), 32u);
  EXPECT_EQ(Store(2).size(), 34u);
}

// The outermost value gets no line break before it, while each element starts on its own line, the
// empty object included.
TEST(WriterTest, IndentedScalarsAndEmptyObject) {
  Writer w(2);
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.EndObject();
  w.String("a<b");
  w.EndArray();
  EXPECT_EQ(w.str(), "[\n  1,\n  {},\n  \"a\\u003cb\"\n]");
}

TEST(WriterTest, CompactHasNoWhitespace) {
  Writer w;
  w.BeginObject();
  w.Key("a&b");
  w.BeginArray();
  // The minimum takes 20 characters with its sign, the longest text Int has to fit in its buffer.
  w.Int(std::numeric_limits<std::int64_t>::min());
  w.Int(std::numeric_limits<std::int64_t>::max());
  w.Bool(true);
  w.Null();
  w.String("x\ny");
  w.EndArray();
  w.Key("o");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(w.str(),
            R"({"a\u0026b":[-9223372036854775808,9223372036854775807,true,null,"x\ny"],"o":{}})");
}

// Raw also counts as the key's value, so the next Key writes a comma before itself.
TEST(WriterTest, RawIsCompactedInPlace) {
  Writer w;
  w.BeginObject();
  w.Key("schema");
  ASSERT_TRUE(w.Raw("{ \"type\" :\n \"object\" }"));
  w.Key("n");
  w.Int(1);
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"schema":{"type":"object"},"n":1})");
}

// A rejected raw value leaves no separator behind, so the writer goes on as if the call had
// not been made.
TEST(WriterTest, DoublesInShortestFormAndNonFiniteAsNull) {
  struct Case {
    const char* name;
    double v;
    const char* want;
  };
  // The shorter of plain and exponent notation is expected, with at least two exponent digits:
  // 1e21 becomes 1e+21 and 1.5e-7 becomes 1.5e-07.
  const Case cases[] = {
      {"whole", 2.0, "2"},
      {"fraction", 0.1, "0.1"},
      {"negative", -1.5, "-1.5"},
      {"negative zero", -0.0, "-0"},
      {"all digits", 1.0 / 3.0, "0.3333333333333333"},
      {"large", 1e21, "1e+21"},
      {"small", 1.5e-7, "1.5e-07"},
      {"largest", 1.7976931348623157e308, "1.7976931348623157e+308"},
      {"infinity", std::numeric_limits<double>::infinity(), "null"},
      {"minus infinity", -std::numeric_limits<double>::infinity(), "null"},
      {"nan", std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    w.BeginArray();
    w.Double(c.v);
    // A value after the double shows that the null written for a non-finite number also counts as
    // an element and gets its comma.
    w.Int(1);
    w.EndArray();
    EXPECT_EQ(w.str(), std::string("[") + c.want + ",1]");
    // What is written reads back as the same number.
    if (std::isfinite(c.v)) {
      Reader r(c.want);
      Result<double> back = r.ReadDouble();
      ASSERT_TRUE(back.ok()) << back.error().message;
      // Negative zero compares equal to zero, so only the text comparison above checks its sign.
      EXPECT_EQ(*back, c.v);
    }
  }
}

TEST(WriterTest, RejectedRawWritesNothing) {
  Writer w;
  w.BeginArray();
  w.Int(1);
  // Both failures come after the separator was written and must take it back, or the 2 that
  // follows would have extra commas before it.
  EXPECT_FALSE(w.Raw("[1,"));
  EXPECT_FALSE(w.Raw(""));
  ASSERT_TRUE(w.Raw(" 2 "));
  w.BeginObject();
  w.Key("k");
  // The first {} is valid and the second starts at offset 3, so output has to be undone after a
  // whole value was read. The state after the key is restored too, which lets the null below still
  // become the value of "k".
  Status st = w.Raw("{} {}");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "at offset 3: expected end of input, found '{'");
  ASSERT_TRUE(w.Raw("null"));
  w.EndObject();
  w.EndArray();
  EXPECT_EQ(w.str(), R"([1,2,{"k":null}])");
}

}  // namespace
}  // namespace kivext::json
