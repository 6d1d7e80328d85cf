/*
 * Drives the JSON pull reader through tables of texts and a few hand-written walks. A table row
 * holds a text and either the value expected or the complete error message, and a parameterised
 * test builds a fresh reader on that text, makes one call and compares. Rows that succeed go on to
 * Skip or Finish, which shows where the reader was left. The walks cover what a single call cannot
 * show: the order of Begin, Next and Read calls, raw slices, and keys handed out as views. Results
 * are tested before they are dereferenced or asked for an error.
 */
#include <kivext/json/reader.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kivext::json {
namespace {

// Success gives a fixed text instead of touching error(), so a row that expects a fault fails with
// a readable comparison. It is also called with a Status, which therefore has to be a Result as
// well.
template <class T>
std::string Message(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().message;
}

struct KindCase {
  const char* name;
  std::string_view text;
  // Set when Peek should succeed; its absence is what selects the message comparison in the test.
  std::optional<Kind> kind;
  std::string_view message;  // when kind is empty
};

// Offsets count from the start of the text, whitespace included: "  \n" is three bytes, so its end
// is reported at 3, and the plus in " +1" is at 1. A printable byte is shown in quotes, others as
// hex. The vertical tab and the byte order mark are not taken as whitespace.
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

// On success the value is also skipped, which works only if Peek left all of it unread.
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

INSTANTIATE_TEST_SUITE_P(Cases, PeekTest, testing::ValuesIn(kKindCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

struct IntCase {
  const char* name;
  std::string_view text;
  // Absent for the rows that expect an error.
  std::optional<std::int64_t> value;
  std::string_view message;  // when value is empty
};

// The two limits are followed by the numbers one past them, so a wrapped or clamped result would
// show. Kind, range and fraction faults name the offset where the value starts, while malformed
// digits are named where they stand: "01" fails at 1, the digit after the zero.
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

// Finish after the read checks that the whole number was consumed; for " 42 " it also has to
// accept the trailing space.
TEST_P(ReadIntTest, Reads) {
  Reader r(GetParam().text);
  Result<std::int64_t> v = r.ReadInt();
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

struct DoubleCase {
  const char* name;
  std::string_view text;
  std::optional<double> want;  // absent: an error
  std::string_view error;
};

// 1e-401 written out in full.
const std::string kTinyDecimal = "0." + std::string(400, '0') + "1";

// The array holds a view of kTinyDecimal, so that string has to be defined above it: objects in
// one source file are initialised in the order of their definitions. Magnitude depends on digits
// and exponent together: 10000e305 is 1e309 and too large although 305 alone would fit, and
// 123456e-400 is about 1.2e-395 and becomes zero. Too small is a value here, too large an error.
const DoubleCase kDoubleCases[] = {
    {"Integer", "3", 3.0, ""},
    {"WholeWithFraction", "1.0", 1.0, ""},
    {"Fraction", "-0.25", -0.25, ""},
    {"Exponent", "1e3", 1000.0, ""},
    {"NegativeExponent", "25E-2", 0.25, ""},
    {"NearestDouble", "0.1", 0.1, ""},
    {"BeyondInt64", "9223372036854775808", 9223372036854775808.0, ""},
    {"Largest", "1.7976931348623157e308", 1.7976931348623157e308, ""},
    {"SmallestSubnormal", "5e-324", 5e-324, ""},
    {"TooSmallIsZero", "1e-400", 0.0, ""},
    {"TooSmallWithoutExponent", kTinyDecimal, 0.0, ""},
    {"TooSmallWithLargeMantissa", "123456e-400", 0.0, ""},
    {"HugeExponentTowardsZero", "1e-99999999999999999999", 0.0, ""},
    {"TooLarge", "1e400", std::nullopt,
     "at offset 0: expected number, found number outside the range of a double"},
    {"TooLargeTinyExponent", "10000e305", std::nullopt,
     "at offset 0: expected number, found number outside the range of a double"},
    {"String", R"("1")", std::nullopt, "at offset 0: expected number, found string"},
    {"BadNumber", "1.", std::nullopt, "unexpected end of input at offset 2"},
    {"Null", "null", std::nullopt, "at offset 0: expected number, found null"},
};

class ReadDoubleTest : public testing::TestWithParam<DoubleCase> {};

// The comparison is exact, without a tolerance, so "0.1" has to give the very double that the
// compiler makes of 0.1.
TEST_P(ReadDoubleTest, Reads) {
  Reader r(GetParam().text);
  Result<double> got = r.ReadDouble();
  if (GetParam().want) {
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, *GetParam().want);
    EXPECT_TRUE(r.Finish().ok());
  } else {
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error().message, GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadDoubleTest, testing::ValuesIn(kDoubleCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Needs signbit because -0.0 == 0.0 holds, so the equality used in the table would accept a lost
// sign.
TEST(ReadDouble, TooSmallKeepsTheSign) {
  Reader r("-1e-400");
  Result<double> got = r.ReadDouble();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 0.0);
  EXPECT_TRUE(std::signbit(*got));
}

// Walks one object in text order, reading or descending into each value before asking for the next
// key. The text has uneven whitespace on purpose to exercise the skipping between tokens.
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
  // The raw slice runs from the opening to the closing brace: inner spaces stay, those around the
  // value do not.
  Result<std::string_view> raw = r.ReadRaw();
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, R"({ "a" : [1, 2] })");
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_EQ(*r.ReadInt(), -3);
  ASSERT_TRUE(*r.NextKey(key));
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(*r.NextElement());
  EXPECT_TRUE(*r.ReadBool());
  ASSERT_TRUE(*r.NextElement());
  EXPECT_TRUE(r.ReadNull());
  // A false answer also takes the closing bracket, as there is no separate end call. The NextKey
  // after it is therefore answered for the enclosing object.
  EXPECT_FALSE(*r.NextElement());
  EXPECT_FALSE(*r.NextKey(key));
  EXPECT_TRUE(r.Finish());
}

// A key with nothing to decode is a view of the text itself; one with escapes or non-ASCII
// bytes is decoded into the scratch buffer.
TEST(ReaderTest, KeysAsViews) {
  const std::string text = R"({"plain":1, "t\u0079pe" : 2,")"
                           "caf\xC3\xA9"
                           R"(":3,"a\"b":4})";
  Reader r(text);
  std::string scratch;
  std::string_view key;
  struct Want {
    std::string_view key;
    // Whether the key has to point into the text rather than into the scratch buffer.
    bool inText;
  };
  const Want wants[] = {{"plain", true}, {"type", false}, {"caf\xC3\xA9", false}, {"a\"b", false}};
  ASSERT_TRUE(r.BeginObject());
  // scratch is reused from key to key, so a decoded key is compared before the next call can
  // overwrite it.
  for (const Want& want : wants) {
    Result<bool> more = r.NextKey(key, scratch);
    ASSERT_TRUE(more.ok()) << more.error().message;
    ASSERT_TRUE(*more);
    EXPECT_EQ(key, want.key);
    // Tells the two apart by address: a view of the text starts within its bytes, a decoded key
    // outside them.
    EXPECT_EQ(key.data() >= text.data() && key.data() < text.data() + text.size(), want.inText)
        << want.key;
    // The value has to be passed over before the next key can be asked for.
    ASSERT_TRUE(r.Skip());
  }
  Result<bool> more = r.NextKey(key, scratch);
  ASSERT_TRUE(more.ok());
  EXPECT_FALSE(*more);
  EXPECT_TRUE(r.Finish());
}

// No element or key is ever read here, so the begin and next calls alone have to keep track of the
// open containers.
TEST(ReaderTest, EmptyContainers) {
  Reader r("[ {}, [ ] ]");
  std::string key;
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(*r.NextElement());
  ASSERT_TRUE(r.BeginObject());
  EXPECT_FALSE(*r.NextKey(key));
  ASSERT_TRUE(*r.NextElement());
  ASSERT_TRUE(r.BeginArray());
  // Two calls in a row return false: the first closes the inner array, the second the outer one.
  EXPECT_FALSE(*r.NextElement());
  EXPECT_FALSE(*r.NextElement());
  EXPECT_TRUE(r.Finish());
}

struct MismatchCase {
  const char* name;
  // A plain function pointer; the lambdas in the table convert to it because they capture nothing.
  Status (*read)(Reader&);
  std::string_view message;
};

// The value 5 stands at offset 10 of {"title": 5}, after the brace, seven bytes of quoted key, the
// colon and a space.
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
       // Drops the boolean and keeps only the outcome, so that ReadBool fits the common signature.
       return b ? Status{} : Status{b.error()};
     },
     "at offset 10: expected boolean, found number"},
};

class KindMismatchTest : public testing::TestWithParam<MismatchCase> {};

// The fault is provoked on a member's value rather than at the start of the text, so the offset in
// the message has to be a real position and not a default zero.
TEST_P(KindMismatchTest, NamesBothKinds) {
  Reader r(R"({"title": 5})");
  std::string key;
  ASSERT_TRUE(r.BeginObject());
  ASSERT_TRUE(*r.NextKey(key));
  EXPECT_EQ(Message(GetParam().read(r)), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, KindMismatchTest, testing::ValuesIn(kMismatchCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace kivext::json
