/*
 * Exercises the reader from single values up to whole documents, comparing exact error texts and
 * byte offsets. Tables of cases cover kinds, integers, strings, grammar faults and kind
 * mismatches, with a fresh Reader per case. Faulty documents are read twice, once with Skip and
 * once with the recursive Walk, and both must report the same message. The remaining tests step
 * through containers by hand and check how nesting depth is counted, at the default limit and at
 * limits given to the constructor.
 */
#include "reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "writer.hpp"

namespace kivext::json {
namespace {

using namespace std::string_view_literals;

// Gives success a text of its own, so that an unexpected success fails an EXPECT_EQ with a
// readable difference and error() is not called on a result that holds none. Status values are
// passed here as well.
template <class T>
std::string Message(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().message;
}

struct KindCase {
  const char* name;
  std::string_view text;
  std::optional<Kind> kind;
  std::string_view message;  // when kind is empty
};

// Offsets count bytes from zero and include skipped whitespace: "  \n" ends at offset 3, and the
// plus sign in " +1" is at offset 1. Visible characters are quoted in the message, while bytes
// such as 0x0b and 0xef are shown in hex.
const KindCase kKindCases[] = {
    {"Null", " null", Kind::kNull, ""},
    {"True", "true", Kind::kBool, ""},
    {"False", "\tfalse", Kind::kBool, ""},
    {"Number", "\r\n12", Kind::kNumber, ""},
    {"NegativeNumber", "-1", Kind::kNumber, ""},
    {"String", "\"s\"", Kind::kString, ""},
    {"Array", "[]", Kind::kArray, ""},
    {"Object", "{}", Kind::kObject, ""},
    {"Empty", "", std::nullopt, "unexpected end of input at offset 0"},
    {"WhitespaceOnly", "  \n", std::nullopt, "unexpected end of input at offset 3"},
    {"PlusSign", " +1", std::nullopt, "at offset 1: expected a JSON value, found '+'"},
    {"SingleQuote", "'a'", std::nullopt, "at offset 0: expected a JSON value, found '''"},
    {"ByteOrderMark", "\xEF\xBB\xBF{}", std::nullopt,
     "at offset 0: expected a JSON value, found byte 0xef"},
    {"VerticalTab", "\v1", std::nullopt, "at offset 0: expected a JSON value, found byte 0x0b"},
};

class PeekTest : public testing::TestWithParam<KindCase> {};

TEST_P(PeekTest, Kind) {
  Reader r(GetParam().text);
  Result<Kind> k = r.Peek();
  if (GetParam().kind) {
    ASSERT_TRUE(k) << k.error().message;
    EXPECT_EQ(*k, *GetParam().kind);
    EXPECT_TRUE(r.Skip());  // Peek consumed nothing of the value
  } else {
    EXPECT_EQ(Message(k), GetParam().message);
  }
}

// The name field becomes the end of the test's name, so it must be unique within its table and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PeekTest, testing::ValuesIn(kKindCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

struct IntCase {
  const char* name;
  std::string_view text;
  std::optional<std::int64_t> value;
  std::string_view message;  // when value is empty
};

// Both ends of the range are tested, and one step beyond. At the last digit of 9223372036854775808
// the magnitude is 922337203685477580, above (limit - 8) / 10 = 922337203685477579, so it is
// refused; a minus sign raises the limit by one, the quotient becomes 922337203685477580, and the
// same digits pass. Range and fraction errors point at the start of the number, grammar errors at
// the faulty character, as in "01" at offset 1.
const IntCase kIntCases[] = {
    {"Zero", "0", 0, ""},
    {"NegativeZero", "-0", 0, ""},
    {"Positive", " 42 ", 42, ""},
    {"Negative", "-17", -17, ""},
    {"Max", "9223372036854775807", std::numeric_limits<std::int64_t>::max(), ""},
    {"Min", "-9223372036854775808", std::numeric_limits<std::int64_t>::min(), ""},
    {"AboveMax", "9223372036854775808", std::nullopt,
     "at offset 0: expected integer, found number outside the signed 64-bit range"},
    {"BelowMin", "-9223372036854775809", std::nullopt,
     "at offset 0: expected integer, found number outside the signed 64-bit range"},
    {"ManyDigits", "123456789012345678901234567890", std::nullopt,
     "at offset 0: expected integer, found number outside the signed 64-bit range"},
    {"Fraction", "1.0", std::nullopt,
     "at offset 0: expected integer, found number with fraction or exponent"},
    {"Exponent", "1e2", std::nullopt,
     "at offset 0: expected integer, found number with fraction or exponent"},
    {"LeadingZero", "01", std::nullopt, "at offset 1: invalid number: leading zero"},
    {"MinusAlone", "-", std::nullopt, "unexpected end of input at offset 1"},
    {"MinusLetter", "-a", std::nullopt, "at offset 1: invalid number: expected a digit"},
    {"String", "\"3\"", std::nullopt, "at offset 0: expected integer, found string"},
    {"Null", "null", std::nullopt, "at offset 0: expected integer, found null"},
};

class ReadIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(ReadIntTest, Reads) {
  Reader r(GetParam().text);
  Result<std::int64_t> v = r.ReadInt();
  // Tests whether the optional holds a value, so the cases that expect 0 also take this branch.
  if (GetParam().value) {
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, *GetParam().value);
    EXPECT_TRUE(r.Finish());
  } else {
    EXPECT_EQ(Message(v), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadIntTest, testing::ValuesIn(kIntCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

struct StringCase {
  const char* name;
  std::string_view text;
  std::string_view want;
};

// The raw cases get one U+FFFD per bad byte: two for C0 80, three for ED A0 80, two for E2 82 cut
// off by the quote. HighThenPair shows that a failed pairing does not swallow the next escape: the
// first d83d is replaced, the second still joins de00. Some literals are split because a hex
// letter right after \xFF or \xBD would be read as part of the escape.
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
  std::string out = "stale";
  Status st = r.ReadString(out);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(out, GetParam().want);
  EXPECT_TRUE(r.Finish());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadStringTest, testing::ValuesIn(kStringCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// The search resumes one byte after each match, which counts overlapping matches too; neither
// pattern used here can overlap itself, so the count is exact. An empty pattern would give
// s.size() + 1.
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
    std::string raw = "\"" + std::string(in) + "\"";
    std::string decoded;
    Reader r(raw);
    ASSERT_TRUE(r.ReadString(decoded));
    EXPECT_EQ(CountOccurrences(decoded, "\xEF\xBF\xBD"), CountOccurrences(written, "\\ufffd"))
        << testing::PrintToString(in);
  }
}

// Walks any value through the pull API alone, as a decoder would.
Status Walk(Reader& r) {
  // Peek leaves the reader in front of the value, so the read chosen below still sees the whole of
  // it.
  Result<Kind> k = r.Peek();
  if (!k) return k.error();
  // Scratch for string values and keys; its content is not used. Each recursion level has its own.
  std::string s;
  switch (*k) {
    case Kind::kNull:
      return r.ReadNull();
    case Kind::kBool: {
      Result<bool> b = r.ReadBool();
      return b ? Status{} : Status{b.error()};
    }
    case Kind::kNumber: {
      // ReadRaw takes any number, whereas ReadInt would refuse valid ones such as 1.5.
      Result<std::string_view> raw = r.ReadRaw();
      return raw ? Status{} : Status{raw.error()};
    }
    case Kind::kString:
      return r.ReadString(s);
    case Kind::kArray: {
      if (Status st = r.BeginArray(); !st) return st;
      for (;;) {
        // False means the closing bracket has been consumed, true that an element is due. That
        // element must be read completely before the next call, which expects a comma or the
        // closer.
        Result<bool> more = r.NextElement();
        if (!more) return more.error();
        if (!*more) return {};
        if (Status st = Walk(r); !st) return st;
      }
    }
    case Kind::kObject: {
      if (Status st = r.BeginObject(); !st) return st;
      for (;;) {
        // NextKey also consumes the colon, so Walk starts at the member's value.
        Result<bool> more = r.NextKey(s);
        if (!more) return more.error();
        if (!*more) return {};
        if (Status st = Walk(r); !st) return st;
      }
    }
  }
  return {};
}

struct GrammarCase {
  const char* name;
  std::string_view text;
  std::string_view message;
};

const GrammarCase kGrammarCases[] = {
    {"ArrayTrailingComma", "[1,]", "at offset 3: expected array element after ','"},
    {"ArrayLeadingComma", "[,1]", "at offset 1: expected a JSON value, found ','"},
    {"ArrayMissingComma", "[1 2]", "at offset 3: expected ',' or ']' after array element"},
    {"ArrayWrongCloser", "[1}", "at offset 2: expected ',' or ']' after array element"},
    {"ObjectTrailingComma", R"({"a":1,})", "at offset 7: expected string key after ','"},
    {"ObjectNumberKey", "{1:2}", "at offset 1: expected string key or '}'"},
    {"ObjectMissingColon", R"({"a" 1})", "at offset 5: expected ':' after object key"},
    {"ObjectMissingComma", R"({"a":1 "b":2})",
     "at offset 7: expected ',' or '}' after object member"},
    {"ObjectMissingValue", R"({"a":})", "at offset 5: expected a JSON value, found '}'"},
    {"InvalidLiteral", "[tru]", "at offset 1: invalid literal"},
    {"TruncatedLiteral", "nul", "at offset 0: invalid literal"},
    {"CapitalLiteral", "True", "at offset 0: expected a JSON value, found 'T'"},
    {"LiteralRunOn", "truex", "at offset 4: expected end of input, found 'x'"},
    {"UnclosedArray", "[1, 2", "unexpected end of input at offset 5"},
    {"UnclosedObject", R"({"a":1)", "unexpected end of input at offset 6"},
    {"UnclosedString", R"(["abc)", "unexpected end of input at offset 5"},
    {"ControlInString", "[\"a\x01\"]",
     "at offset 3: unescaped control character byte 0x01 in string"},
    {"BadEscape", R"(["\x"])", "at offset 2: invalid escape in string"},
    {"BadUnicodeEscape", R"(["\u12G4"])", "at offset 2: invalid \\u escape in string"},
    {"ShortUnicodeEscape", R"("\u12")", "at offset 1: invalid \\u escape in string"},
    {"UnicodeEscapeAtEnd", R"("\u12)", "unexpected end of input at offset 5"},
    {"FractionWithoutDigits", "[1.]", "at offset 3: invalid number: expected a digit after '.'"},
    {"ExponentWithoutDigits", "1e+x", "at offset 3: invalid number: expected a digit in exponent"},
    {"NumberAtEnd", "1.", "unexpected end of input at offset 2"},
    {"LeadingDot", ".5", "at offset 0: expected a JSON value, found '.'"},
    {"LeadingZero", "[00]", "at offset 2: invalid number: leading zero"},
    {"TwoValues", "{} []", "at offset 3: expected end of input, found '['"},
};

class GrammarTest : public testing::TestWithParam<GrammarCase> {};

// Skip and the pull API report the same fault at the same place.
TEST_P(GrammarTest, RejectedWithOffset) {
  Reader skipper(GetParam().text);
  Status st = skipper.Skip();
  // Finish runs only after a successful read, so the first fault is the one compared.
  if (st) st = skipper.Finish();
  EXPECT_EQ(Message(st), GetParam().message);

  Reader walker(GetParam().text);
  st = Walk(walker);
  if (st) st = walker.Finish();
  EXPECT_EQ(Message(st), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrammarTest, testing::ValuesIn(kGrammarCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(ReaderTest, PullsMembersAndKeepsRawBytes) {
  Reader r(R"( {"id": "x\n", "args" : { "a" : [1, 2] } , "n": -3, "list": [true, null]} )");
  std::string key;
  std::string id;
  ASSERT_TRUE(r.BeginObject());
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_EQ(key, "id");
  ASSERT_TRUE(r.ReadString(id));
  EXPECT_EQ(id, "x\n");
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_EQ(key, "args");
  Result<std::string_view> raw = r.ReadRaw();
  ASSERT_TRUE(raw);
  // The raw text runs from brace to brace: inner spaces stay as written, the spaces around the
  // value are left out.
  EXPECT_EQ(*raw, R"({ "a" : [1, 2] })");
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_EQ(*r.ReadInt(), -3);
  ASSERT_TRUE(*r.NextKey(key));
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(*r.NextElement());
  EXPECT_TRUE(*r.ReadBool());
  ASSERT_TRUE(*r.NextElement());
  EXPECT_TRUE(r.ReadNull());
  // Closing goes from the inside out: this false ends the list, the next ends the outer object,
  // and Finish then allows the trailing space.
  EXPECT_FALSE(*r.NextElement());
  EXPECT_FALSE(*r.NextKey(key));
  EXPECT_TRUE(r.Finish());
}

TEST(ReaderTest, EmptyContainers) {
  Reader r("[ {}, [ ] ]");
  std::string key;
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(*r.NextElement());
  ASSERT_TRUE(r.BeginObject());
  // False from NextKey means the closing brace is passed, so the outer array can go on with the
  // comma.
  EXPECT_FALSE(*r.NextKey(key));
  ASSERT_TRUE(*r.NextElement());
  ASSERT_TRUE(r.BeginArray());
  EXPECT_FALSE(*r.NextElement());
  EXPECT_FALSE(*r.NextElement());
  EXPECT_TRUE(r.Finish());
}

struct MismatchCase {
  const char* name;
  Status (*read)(Reader&);
  std::string_view message;
};

// In {"title": 5} the 5 stands at offset 10, after the colon at 8 and a space at 9; the reported
// place is the value itself, not the space before it.
const MismatchCase kMismatchCases[] = {
    {"String",
     [](Reader& r) {
       std::string s;
       return r.ReadString(s);
     },
     "at offset 10: expected string, found number"},
    {"Object", [](Reader& r) { return r.BeginObject(); },
     "at offset 10: expected object, found number"},
    {"Array", [](Reader& r) { return r.BeginArray(); },
     "at offset 10: expected array, found number"},
    {"Null", [](Reader& r) { return r.ReadNull(); }, "at offset 10: expected null, found number"},
    {"Bool",
     [](Reader& r) {
       Result<bool> b = r.ReadBool();
       return b ? Status{} : Status{b.error()};
     },
     "at offset 10: expected boolean, found number"},
};

class KindMismatchTest : public testing::TestWithParam<MismatchCase> {};

TEST_P(KindMismatchTest, NamesBothKinds) {
  Reader r(R"({"title": 5})");
  std::string key;
  ASSERT_TRUE(r.BeginObject());
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_EQ(Message(GetParam().read(r)), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, KindMismatchTest, testing::ValuesIn(kMismatchCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// A depth of 2 gives "[[]]"; the bracket that opens level k stands at offset k - 1.
std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ReaderDepthTest, SkipAllowsTenThousandLevels) {
  std::string ok = Nested(10000);
  Reader r(ok);
  ASSERT_TRUE(r.Skip());
  EXPECT_TRUE(r.Finish());

  std::string deep = Nested(10001);
  Reader d(deep);
  // Bracket 10001 is the first past the default limit and stands at offset 10000.
  EXPECT_EQ(Message(d.ReadRaw()), "at offset 10000: nesting deeper than 10000 levels");
}

TEST(ReaderDepthTest, BeginCountsLevels) {
  std::string deep = Nested(10001);
  Reader r(deep);
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(r.BeginArray()) << i;
  EXPECT_EQ(Message(r.BeginArray()), "at offset 10000: nesting deeper than 10000 levels");
}

// Levels opened by the caller count against the limit of a Skip inside them, and closing
// them gives the levels back.
TEST(ReaderDepthTest, SkipCountsOpenLevels) {
  // Under a limit of 3, the outer array uses level 1. [[1]] fits as levels 2 and 3; inside the
  // object at level 2, [2] fits as level 3, but the second bracket of [[3]], at offset 25, would
  // be level 4.
  Reader r(R"([[[1]], {"a": [2], "b": [[3]]}, [[4]], [[[5]]]])", 3);
  std::string key;
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(*r.NextElement());
  EXPECT_TRUE(r.Skip());
  ASSERT_TRUE(*r.NextElement());
  ASSERT_TRUE(r.BeginObject());
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_TRUE(r.Skip());
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_EQ(Message(r.Skip()), "at offset 25: nesting deeper than 3 levels");
}

TEST(ReaderDepthTest, ClosingGivesLevelsBack) {
  Reader r(R"([{"a": [2]}, [[4]], [[[5]]]])", 3);
  std::string key;
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(*r.NextElement());
  ASSERT_TRUE(r.BeginObject());
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_TRUE(r.Skip());
  // This false closes the object and frees level 2. Without that, [[4]] below would already need
  // level 4.
  EXPECT_FALSE(*r.NextKey(key));
  ASSERT_TRUE(*r.NextElement());
  EXPECT_TRUE(r.Skip());
  ASSERT_TRUE(*r.NextElement());
  // [[[5]]] needs levels 2, 3 and 4; its third bracket, at offset 22, is the one refused.
  EXPECT_EQ(Message(r.Skip()), "at offset 22: nesting deeper than 3 levels");
}

// A raised limit lets the skip stack grow past the room it keeps inline; alternating
// containers show that every level's kind is remembered.
TEST(ReaderDepthTest, RaisedLimitBeyondInlineRoom) {
  std::string text;
  const int levels = 15000;
  // Even levels open an object and odd ones an array, so the closing loop must run from the
  // innermost level outward.
  for (int i = 0; i < levels; ++i) text += i % 2 == 0 ? "{\"a\":" : "[";
  text += "0";
  for (int i = levels - 1; i >= 0; --i) text += i % 2 == 0 ? "}" : "]";
  Reader r(text, 20000);
  ASSERT_TRUE(r.Skip());
  EXPECT_TRUE(r.Finish());
  // The default limit of 10000 is below the 15000 levels, so the same text fails here.
  Reader low(text);
  EXPECT_FALSE(low.Skip());
}

}  // namespace
}  // namespace kivext::json
