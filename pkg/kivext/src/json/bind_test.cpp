// The object binder: a table of members read from an object, with the protocol's key
// matching and null rules, and errors that say where the value stands.
#include <kivext/json/bind.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivext::json {
namespace {

// The tests run member tables built with Fields through DecodeObject, and once through ReadObject,
// and compare either the decoded values or the whole error message. Larger tables of cases go
// through ExpectDecodes, which takes a struct type, its table and a root name. Shape covers the
// null rules and error paths, Call covers raw values and tables found by type, and Widths covers
// integer ranges. Offsets in expected messages count bytes from 0, so adding or removing even a
// space before the fault in a failing text changes the message it must give.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// Equality compares every member, so a case also checks that members its text never mentions keep
// these defaults. Two kinds of list stand side by side because null treats them differently: it
// empties points, while it makes tags absent, which is not equal to an empty list.
struct Shape {
  std::string name;
  std::int64_t sides = 0;
  bool closed = false;
  std::vector<Point> points;
  std::optional<std::vector<std::string>> tags;
  std::optional<Point> centre;
  bool operator==(const Shape&) const = default;
};

constexpr auto kPointFields = Fields(Field("x", &Point::x), Field("y", &Point::y));
// The table kPointFields serves twice, for each element of points and for the object inside the
// optional centre. The elements of tags are plain strings, so that entry needs no table.
constexpr auto kShapeFields =
    Fields(Field("name", &Shape::name), Field("sides", &Shape::sides),
           Field("closed", &Shape::closed), Field("points", &Shape::points, kPointFields),
           Field("tags", &Shape::tags), Field("centre", &Shape::centre, kPointFields));

// One row of a decoding test. Only one of want and error is compared: a row with a value leaves
// error as an empty text that is never looked at.
template <class T>
struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<T> want;  // absent: decoding fails
  std::string error;      // the whole message, when it fails
};
using Case = DecodeCase<Shape>;

// Decodes each case's text as a T named root and checks the value or the whole error.
template <class T, class Table, std::size_t N>
void ExpectDecodes(const DecodeCase<T> (&cases)[N], const Table& fields, std::string_view root) {
  // The ASSERT checks return from this function, so a wrong outcome in one row also skips the rows
  // after it. A mismatch found by EXPECT lets the loop go on.
  for (const DecodeCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    Result<T> got = DecodeObject<T>(c.text, fields, root);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.error);
      // Broken JSON, a value of the wrong kind and an integer out of range must all carry the same
      // code; only the message tells them apart.
      EXPECT_EQ(got.error().code, ErrorCode::kDecode);
    }
  }
}

TEST(Bind, ReadsTheTable) {
  Shape full;
  full.name = "tri";
  full.sides = 3;
  full.closed = true;
  full.points = {{0, 0}, {1.5, 0}, {1, 2}};
  full.tags = std::vector<std::string>{"a", "b"};
  full.centre = Point{1, 0.5};
  // The state that several different texts must all end in: name is "n" and the rest is as in a
  // fresh Shape.
  Shape named;
  named.name = "n";
  // Differs from named only in holding an empty list instead of none, so a decoder that turned []
  // into an absent optional would fail.
  Shape noTags = named;
  noTags.tags = std::vector<std::string>{};
  // The first point comes from a null element, which still takes up its place in the list. The
  // second has no y in its text and keeps 0.
  Shape nullElement;
  nullElement.points = {{}, {2, 0}};

  // Example of an offset: in {"points":[{"x":1},7]} the bracket is byte 10, the first element
  // takes bytes 11 to 17 and the comma 18, so the 7 is at 19 and is named shape.points[1]. The
  // path shows what was being read: in the cut-off text x already has its value, so the error
  // names points[0] and not points[0].x. Once the object has closed, as in "{} {}", no path is
  // given.
  const Case cases[] = {
      {"every member",
       R"({"name":"tri","sides":3,"closed":true,"points":[{"x":0,"y":0},{"x":1.5,"y":0},)"
       R"({"x":1.0,"y":2e0}],"tags":["a","b"],"centre":{"x":1,"y":0.5}})",
       full, ""},
      {"null object", "null", Shape{}, ""},
      {"empty object with whitespace", " { } ", Shape{}, ""},
      {"keys in any case, unknown keys skipped", R"({"NAME":"n","extra":{"deep":[1,{"a":null}]}})",
       named, ""},
      {"null leaves a text as it was", R"({"name":"n","name":null})", named, ""},
      {"the later key wins", R"({"name":"first","Name":"n"})", named, ""},
      {"null makes an optional absent", R"({"name":"n","tags":["x"],"tags":null})", named, ""},
      {"an empty list is present", R"({"name":"n","tags":[]})", noTags, ""},
      {"null empties a list", R"({"points":[{"x":1}],"points":null})", Shape{}, ""},
      {"a null element is an empty one", R"({"points":[null,{"x":2}]})", nullElement, ""},
      {"text of the wrong kind", R"({"name":5})", std::nullopt,
       "at offset 8: shape.name: expected string, found number"},
      {"an integer may not have a fraction", R"({"sides":1.0})", std::nullopt,
       "at offset 9: shape.sides: expected integer, found number with fraction or exponent"},
      {"flag of the wrong kind", R"({"closed":"yes"})", std::nullopt,
       "at offset 10: shape.closed: expected true or false, found string"},
      {"list of the wrong kind", R"({"points":{}})", std::nullopt,
       "at offset 10: shape.points: expected array, found object"},
      {"element of the wrong kind", R"({"points":[{"x":1},7]})", std::nullopt,
       "at offset 19: shape.points[1]: expected object, found number"},
      {"member of an element", R"({"points":[{},{"y":"2"}]})", std::nullopt,
       "at offset 19: shape.points[1].y: expected number, found string"},
      {"nested object of the wrong kind", R"({"centre":[]})", std::nullopt,
       "at offset 10: shape.centre: expected object, found array"},
      {"the object itself of the wrong kind", "[]", std::nullopt,
       "at offset 0: shape: expected object, found array"},
      {"an unknown key's value must be JSON", R"({"x":tru})", std::nullopt,
       "at offset 5: shape.x: invalid literal"},
      {"a value of the wrong kind that is no JSON either", R"({"closed":tru})", std::nullopt,
       "at offset 10: shape.closed: invalid literal"},
      {"cut off inside a member", R"({"points":[{"x":1)", std::nullopt,
       "at offset 17: shape.points[0]: unexpected end of input"},
      {"no value for a member", R"({"name":})", std::nullopt,
       "at offset 8: shape.name: expected a JSON value, found '}'"},
      {"something after the object", "{} {}", std::nullopt,
       "at offset 3: expected end of input, found '{'"},
      {"empty text", "", std::nullopt, "at offset 0: shape: unexpected end of input"},
  };
  ExpectDecodes(cases, kShapeFields, "shape");
}

TEST(Bind, ADocumentIsNamedInItsOwnErrorsOnly) {
  struct File {
    std::int64_t cursor = 0;
  };
  constexpr auto kFileFields = Fields(Field("cursor", &File::cursor));
  auto own = DecodeObject<File>("1", kFileFields, Path::Document("todos.json"));
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error().message, "at offset 0: todos.json: expected object, found number");
  auto member = DecodeObject<File>(R"({"cursor":"2"})", kFileFields, Path::Document("todos.json"));
  ASSERT_FALSE(member.ok());
  EXPECT_EQ(member.error().message, "at offset 10: cursor: expected integer, found string");
}

// A struct found by its type, and a binding of one's own, as the frame records have them.
struct Pixel {
  std::int64_t x = 0;
  bool operator==(const Pixel&) const = default;
};

// Fields accepts entries of this type in place of those made by Field. The values of rule differ
// in kCallFields, and no expectation here depends on them.
template <class T, class M>
struct KeyedMember {
  std::string_view key;
  M T::*member;
  int rule;  // what else the struct's own users keep beside key and member
};

// The test compares members one at a time, so this struct has no equality. Its args keeps the JSON
// text of its value instead of decoding it.
struct Call {
  std::string id;
  RawJSON args;
  std::vector<Pixel> pixels;
  std::optional<Pixel> at;
};

}  // namespace

// An explicit specialisation has to stand in a namespace that encloses the template, so the
// unnamed namespace is closed before it and opened again after. It must also come before the first
// use that would instantiate TableOf<Pixel>.
template <>
struct TableOf<Pixel> {
  static constexpr auto fields = Fields(Field("x", &Pixel::x));
};

namespace {

// No entry hands over a table for Pixel, so pixels and at both depend on TableOf<Pixel>.
constexpr auto kCallFields =
    Fields(KeyedMember<Call, std::string>{"id", &Call::id, 0},
           KeyedMember<Call, RawJSON>{"args", &Call::args, 1},
           KeyedMember<Call, std::vector<Pixel>>{"pixels", &Call::pixels, 2},
           KeyedMember<Call, std::optional<Pixel>>{"at", &Call::at, 3});

TEST(Bind, RawValuesTablesFoundByTypeAndAnUnnamedTop) {
  auto got = DecodeObject<Call>(
      R"({"id":"7","args":{ "a" : [1, 2] },"pixels":[{"x":1},null],"at":{"X":3}})", kCallFields,
      Path());
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->id, "7");
  EXPECT_EQ(got->args.bytes(), R"({ "a" : [1, 2] })");  // byte for byte, spaces included
  EXPECT_EQ(got->pixels, (std::vector<Pixel>{{1}, {}}));
  // An empty optional never equals a plain Pixel, so this checks that at is present as well as its
  // value. The key was "X", matched without regard to case.
  EXPECT_EQ(got->at, Pixel{3});

  // For a raw member null is a value like any other and is kept as its four bytes. Only a missing
  // key leaves args empty, so the two can be told apart.
  auto nullArgs = DecodeObject<Call>(R"({"args":null})", kCallFields, Path());
  ASSERT_TRUE(nullArgs.ok()) << nullArgs.error().message;
  EXPECT_EQ(nullArgs->args.bytes(), "null");
  auto noArgs = DecodeObject<Call>(R"({"id":"x"})", kCallFields, Path());
  ASSERT_TRUE(noArgs.ok()) << noArgs.error().message;
  EXPECT_TRUE(noArgs->args.empty());

  // With an unnamed top, paths begin at the member, and an error about the top value has no path
  // at all. Empty text then gives a differently worded message from the one under a named root. A
  // fault inside args is reported as args, without the inner key "a", because keys within a raw
  // value do not extend the path.
  const struct {
    const char* text;
    const char* error;
  } failures[] = {
      {"[]", "at offset 0: expected object, found array"},
      {"", "unexpected end of input at offset 0"},
      {R"({"id":5})", "at offset 6: id: expected string, found number"},
      {R"({"args":{"a":}})", "at offset 13: args: expected a JSON value, found '}'"},
      {R"({"pixels":[{"x":"1"}]})", "at offset 16: pixels[0].x: expected integer, found string"},
      {R"({"at":[]})", "at offset 6: at: expected object, found array"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    auto bad = DecodeObject<Call>(f.text, kCallFields, Path());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, f.error);
    EXPECT_EQ(bad.error().code, ErrorCode::kDecode);
  }
}

// The built-in types stand beside the fixed-width ones because std::int64_t is an alias of just
// one of long and long long, and both must bind. The narrow types in maybe and list show that the
// range check also reaches inside optionals and vectors.
struct Widths {
  std::int8_t i8 = 0;
  std::uint8_t u8 = 0;
  std::int16_t i16 = 0;
  std::uint16_t u16 = 0;
  int i = 0;
  unsigned u = 0;
  long l = 0;
  unsigned long ul = 0;
  long long ll = 0;
  std::uint64_t u64 = 0;
  std::optional<short> maybe;
  std::vector<std::uint32_t> list;
  bool operator==(const Widths&) const = default;
};

constexpr auto kWidthFields = Fields(
    Field("i8", &Widths::i8), Field("u8", &Widths::u8), Field("i16", &Widths::i16),
    Field("u16", &Widths::u16), Field("i", &Widths::i), Field("u", &Widths::u),
    Field("l", &Widths::l), Field("ul", &Widths::ul), Field("ll", &Widths::ll),
    Field("u64", &Widths::u64), Field("maybe", &Widths::maybe), Field("list", &Widths::list));

TEST(Bind, ReadsEveryIntegerTypeWithinItsRange) {
  Widths lows;
  lows.i8 = -128;
  lows.i16 = -32768;
  // Written as a difference because 2147483648 does not fit an int, so the minus sign would apply
  // to a constant of a wider type.
  lows.i = -2147483647 - 1;
  // The limit is taken from the platform, but the case text spells out the 64-bit value, so the
  // test needs a long of 64 bits.
  lows.l = std::numeric_limits<long>::min();
  lows.ll = std::numeric_limits<long long>::min();
  lows.maybe = -32768;
  lows.list = {0, 0};
  Widths highs;
  highs.i8 = 127;
  highs.u8 = 255;
  highs.i16 = 32767;
  highs.u16 = 65535;
  highs.i = 2147483647;
  highs.u = 4294967295u;
  highs.l = std::numeric_limits<long>::max();
  highs.ul = std::numeric_limits<unsigned long>::max();
  highs.ll = std::numeric_limits<long long>::max();
  highs.u64 = std::numeric_limits<std::uint64_t>::max();
  highs.maybe = 32767;
  highs.list = {4294967295u};
  // Only maybe differs from a fresh Widths: -0 must read as 0 in an unsigned member, and null must
  // leave i8 at 0.
  Widths zeros;
  zeros.maybe = 0;

  // Form is judged before range: 1e3 is refused for its exponent although 1000 fits u16. Range
  // errors give the member's own bounds and repeat the number as written, except that the very
  // long one for ll is shown just as "number".
  const DecodeCase<Widths> cases[] = {
      {"each type's least value",
       R"({"i8":-128,"u8":0,"i16":-32768,"u16":0,"i":-2147483648,"u":0,)"
       R"("l":-9223372036854775808,"ul":0,"ll":-9223372036854775808,"u64":0,"maybe":-32768,)"
       R"("list":[0,-0]})",
       lows, ""},
      {"each type's greatest value",
       R"({"i8":127,"u8":255,"i16":32767,"u16":65535,"i":2147483647,"u":4294967295,)"
       R"("l":9223372036854775807,"ul":18446744073709551615,"ll":9223372036854775807,)"
       R"("u64":18446744073709551615,"maybe":32767,"list":[4294967295]})",
       highs, ""},
      {"minus zero in an unsigned, null in a signed", R"({"u8":-0,"i8":null,"maybe":0})", zeros,
       ""},
      {"one past a signed byte", R"({"i8":128})", std::nullopt,
       "at offset 6: w.i8: expected integer from -128 to 127, found 128"},
      {"one below a signed byte", R"({"i8":-129})", std::nullopt,
       "at offset 6: w.i8: expected integer from -128 to 127, found -129"},
      {"one past an unsigned byte", R"({"u8": 256})", std::nullopt,
       "at offset 7: w.u8: expected integer from 0 to 255, found 256"},
      {"a negative unsigned", R"({"u":-1})", std::nullopt,
       "at offset 5: w.u: expected integer from 0 to 4294967295, found -1"},
      {"one past an int", R"({"i":2147483648})", std::nullopt,
       "at offset 5: w.i: expected integer from -2147483648 to 2147483647, found 2147483648"},
      {"one past the unsigned 64-bit range", R"({"u64":18446744073709551616})", std::nullopt,
       "at offset 7: w.u64: expected integer from 0 to 18446744073709551615, found "
       "18446744073709551616"},
      {"far past every range, shown by its kind", R"({"ll":1000000000000000000000000000000000})",
       std::nullopt,
       "at offset 6: w.ll: expected integer from -9223372036854775808 to 9223372036854775807, "
       "found number"},
      {"an element of a list", R"({"list":[1,-2]})", std::nullopt,
       "at offset 11: w.list[1]: expected integer from 0 to 4294967295, found -2"},
      {"an optional", R"({"maybe":40000})", std::nullopt,
       "at offset 9: w.maybe: expected integer from -32768 to 32767, found 40000"},
      {"an exponent, though whole", R"({"u16":1e3})", std::nullopt,
       "at offset 7: w.u16: expected integer, found number with fraction or exponent"},
      {"a string", R"({"i":"1"})", std::nullopt,
       "at offset 5: w.i: expected integer, found string"},
  };
  ExpectDecodes(cases, kWidthFields, "w");
}

TEST(Bind, ReadObjectLeavesMembersWithoutAKeyAsTheyWere) {
  // Both members start away from their defaults, so a reader that reset the struct first would
  // turn x from 7 to 0.
  Point p{7, 8};
  // The text after the object is not JSON, and ReadObject must succeed without looking at it.
  // DecodeObject, in contrast, refuses anything but whitespace after the object.
  Reader r(R"({"y":1} tail)");
  ASSERT_TRUE(ReadObject(r, p, kPointFields, Path("p")).ok());
  EXPECT_EQ(p, (Point{7, 1}));
  EXPECT_EQ(r.offset(), 7u);  // the reader stands after the object
}

}  // namespace
}  // namespace kivext::json
