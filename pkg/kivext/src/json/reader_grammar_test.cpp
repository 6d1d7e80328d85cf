/*
 * Checks the JSON reader's error messages and its nesting limit. A table of malformed texts, each
 * paired with the exact message expected, is run through three routes: Skip, a recursive walk over
 * the pull calls, and the same walk with keys taken as views. Finish follows only when the value
 * itself was accepted, so faults behind a complete value are covered as well. The depth tests
 * build nested texts and check which bracket trips the limit, how levels opened by the caller add
 * to those inside Skip, and that closing returns them.
 */
#include <kivext/json/reader.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kivext::json {
namespace {

// Serves Status as well as Result. Success gives a text that equals no expected message, so a
// malformed input that is wrongly accepted fails the comparison and shows why.
template <class T>
std::string Message(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().message;
}

// Walks any value through the pull API alone, as a decoder would; viewKeys takes the keys
// through the NextKey that hands out views.
Status Walk(Reader& r, bool viewKeys = false) {
  Result<Kind> k = r.Peek();
  if (!k) return k.error();
  // Holds string values and keys, and is the scratch buffer when keys are views. Each recursive
  // call has its own, so a nested value cannot overwrite a key held further out.
  std::string s;
  switch (*k) {
    case Kind::kNull:
      return r.ReadNull();
    case Kind::kBool: {
      Result<bool> b = r.ReadBool();
      return b ? Status{} : Status{b.error()};
    }
    case Kind::kNumber: {
      // ReadRaw checks the number's grammar without the range limits that ReadInt and ReadDouble
      // add, so this route accepts the same numbers as Skip.
      Result<std::string_view> raw = r.ReadRaw();
      return raw ? Status{} : Status{raw.error()};
    }
    case Kind::kString:
      return r.ReadString(s);
    case Kind::kArray: {
      if (Status st = r.BeginArray(); !st) return st;
      for (;;) {
        // True means an element is due, and the Walk below must consume it whole before
        // NextElement is called again; otherwise the next call would look for a comma in the wrong
        // place.
        Result<bool> more = r.NextElement();
        if (!more) return more.error();
        if (!*more) return {};
        if (Status st = Walk(r, viewKeys); !st) return st;
      }
    }
    case Kind::kObject: {
      if (Status st = r.BeginObject(); !st) return st;
      for (;;) {
        std::string_view key;
        // Both overloads consume the key and its ':', leaving the reader in front of the member's
        // value.
        Result<bool> more = viewKeys ? r.NextKey(key, s) : r.NextKey(s);
        if (!more) return more.error();
        if (!*more) return {};
        if (Status st = Walk(r, viewKeys); !st) return st;
      }
    }
  }
  // Every case above returns, so only a Kind value outside the six gets here.
  return {};
}

// The name becomes part of the test's name, so it must be unique in the table and made of
// characters GoogleTest allows there.
struct GrammarCase {
  const char* name;
  std::string_view text;
  std::string_view message;
};

// Offsets count bytes from zero: in {"a" 1} the 1 that stands where ':' is due is byte 5. A text
// that breaks off reports its length instead, as "[1, 2" does with 5, except that a cut literal
// such as "nul" is reported at its start.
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
    // Plain integers, literals and keys are passed over by quicker paths than the rest.
    {"IntegerThenBadFraction", "[12.]", "at offset 4: invalid number: expected a digit after '.'"},
    {"IntegerThenBadExponent", "[12e]",
     "at offset 4: invalid number: expected a digit in exponent"},
    {"IntegerRunsIntoLiteral", "[12true]", "at offset 3: expected ',' or ']' after array element"},
    {"IntegerAtEndInArray", "[12", "unexpected end of input at offset 3"},
    {"LiteralCutByEnd", "[fals", "at offset 1: invalid literal"},
    {"LiteralRunsOnInArray", "[nulll]", "at offset 5: expected ',' or ']' after array element"},
    {"InvalidLiteralAsMember", R"({"a":tru})", "at offset 5: invalid literal"},
    {"UnclosedKey", R"({"ab)", "unexpected end of input at offset 4"},
    {"EscapedKeyWithoutColon", R"({"a\n" 1})", "at offset 7: expected ':' after object key"},
    {"ControlInKey", "{\"a\x01\":1}",
     "at offset 3: unescaped control character byte 0x01 in string"},
    {"BadEscapeInKey", R"({"a\q":1})", "at offset 3: invalid escape in string"},
    {"KeyAtEndAfterComma", R"({"a":1,)", "unexpected end of input at offset 7"},
};

class GrammarTest : public testing::TestWithParam<GrammarCase> {};

// Skip and the pull API report the same fault at the same place.
TEST_P(GrammarTest, RejectedWithOffset) {
  // Each route gets a fresh reader, since a failed read leaves the position wherever the fault was
  // found.
  Reader skipper(GetParam().text);
  Status st = skipper.Skip();
  // Finish runs only after success; otherwise its result would replace the first error.
  if (st) st = skipper.Finish();
  EXPECT_EQ(Message(st), GetParam().message);

  Reader walker(GetParam().text);
  st = Walk(walker);
  if (st) st = walker.Finish();
  EXPECT_EQ(Message(st), GetParam().message);

  Reader viewer(GetParam().text);
  st = Walk(viewer, true);
  if (st) st = viewer.Finish();
  EXPECT_EQ(Message(st), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrammarTest, testing::ValuesIn(kGrammarCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Depth 2 gives "[[]]": the innermost array is empty but still counts as a level.
std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ReaderDepthTest, SkipAllowsTenThousandLevels) {
  // The text lives in a named string because the reader works on a view of it.
  std::string ok = Nested(10000);
  Reader r(ok);
  ASSERT_TRUE(r.Skip());
  EXPECT_TRUE(r.Finish());

  std::string deep = Nested(10001);
  Reader d(deep);
  // ReadRaw goes through Skip, so it meets the same limit. Bracket number 10001 stands at offset
  // 10000.
  EXPECT_EQ(Message(d.ReadRaw()), "at offset 10000: nesting deeper than 10000 levels");
}

TEST(ReaderDepthTest, BeginCountsLevels) {
  std::string deep = Nested(10001);
  Reader r(deep);
  // No NextElement is needed between the calls, because each bracket directly follows the one
  // before.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(r.BeginArray()) << i;
  EXPECT_EQ(Message(r.BeginArray()), "at offset 10000: nesting deeper than 10000 levels");
}

// Levels opened by the caller count against the limit of a Skip inside them, and closing
// them gives the levels back.
TEST(ReaderDepthTest, SkipCountsOpenLevels) {
  Reader r(R"([[[1]], {"a": [2], "b": [[3]]}, [[4]], [[[5]]]])", 3);
  std::string key;
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(*r.NextElement());
  // One level is open and [[1]] adds two, which just reaches the limit of 3.
  EXPECT_TRUE(r.Skip());
  ASSERT_TRUE(*r.NextElement());
  ASSERT_TRUE(r.BeginObject());
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_TRUE(r.Skip());
  ASSERT_TRUE(*r.NextKey(key));
  // The outer array and the object are open, so the first bracket of [[3]] is level 3 and the
  // second, at offset 25, is level 4.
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
  // Reaching the '}' returns false and gives the object's level back. Only the outer array stays
  // open, so [[4]] fits again with 1 + 2 levels.
  EXPECT_FALSE(*r.NextKey(key));
  ASSERT_TRUE(*r.NextElement());
  EXPECT_TRUE(r.Skip());
  ASSERT_TRUE(*r.NextElement());
  // Here 1 + 3 levels are needed, and the third bracket of [[[5]]], at offset 22, is one too many.
  EXPECT_EQ(Message(r.Skip()), "at offset 22: nesting deeper than 3 levels");
}

// A raised limit lets the skip stack grow past the room it keeps inline; alternating
// containers show that every level's kind is remembered.
TEST(ReaderDepthTest, RaisedLimitBeyondInlineRoom) {
  std::string text;
  // More than the inline room, which for the default limit of 10000 is 157 words of 64 bits, or
  // 10048 levels.
  const int levels = 15000;
  for (int i = 0; i < levels; ++i) text += i % 2 == 0 ? "{\"a\":" : "[";
  text += "0";
  // Closers run from the innermost level outwards, so the same parity test picks the match for
  // each opener.
  for (int i = levels - 1; i >= 0; --i) text += i % 2 == 0 ? "}" : "]";
  Reader r(text, 20000);
  ASSERT_TRUE(r.Skip());
  EXPECT_TRUE(r.Finish());
  // The same text under the default limit is refused, which shows that the raised limit is what
  // let it through.
  Reader low(text);
  EXPECT_FALSE(low.Skip());
}

}  // namespace
}  // namespace kivext::json
