// The schema made from a binding table: every member type, every facet, nesting, lists and
// optionals, with keys in ascending byte order.
#include <kivext/json/schema.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/raw_json.hpp>

namespace kivext::json {
namespace {

// Builds schemas from field tables over small structs and compares each text with the exact JSON
// expected, so key order, spacing and escapes all count. The structs supply member types, and the
// tables passed to SchemaOf supply names and facets. No struct is ever filled with data: the
// tables take pointers to members, and the result follows from the types and facets alone. Point
// stands for a nested object and is described by a table of its own, which the outer table passes
// along with the member.
struct Point {
  double x = 0;
  double y = 0;
};

// One member for each kind of schema: scalars, raw JSON, lists, optionals and nested objects.
// Several rows bind the same member under other names, since the key comes from the table and not
// from the struct.
struct Every {
  std::string text;
  bool flag = false;
  // At 64 signed bits the type adds no bounds, so the rows using this member show only those the
  // table sets.
  std::int64_t count = 0;
  double ratio = 0;
  // Maps to {}, the schema that takes any value.
  RawJSON raw;
  std::vector<std::string> names;
  // Comes out as a plain string schema: null is not listed as a type, and being optional shows
  // only in the key not being required.
  std::optional<std::string> note;
  // Two wrappers at once: the optional vanishes, the vector becomes an array, and Minimum(0) lands
  // on the items.
  std::optional<std::vector<std::int64_t>> sizes;
  Point at;
  std::vector<Point> path;
  std::optional<Point> centre;
};

// Widths below 64 bits carry their range into the schema, for instance -128 to 127 for i8. Of the
// 64-bit ones, ll gets no bounds and u64 only a minimum of 0.
struct Widths {
  std::int8_t i8 = 0;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  // The expected range, -2147483648 to 2147483647, takes int to be 32 bits wide, as does the one
  // for unsigned.
  int i = 0;
  unsigned u = 0;
  long long ll = 0;
  std::uint64_t u64 = 0;
  // The element type's range goes on items, not on the array.
  std::vector<std::int16_t> i16s;
};

constexpr std::string_view kColours[] = {"red", "green", "blue"};
// y comes before x on purpose: the output then has required as ["y","x"], in table order, but
// properties as x, y, in byte order, so the two orders can be told apart.
constexpr auto kPointFields =
    Fields(Field("y", &Point::y).Required(), Field("x", &Point::x).Required());

struct Case {
  const char* name;
  std::string got;
  std::string want;
};

TEST(SchemaOf, MakesTheSchemaOfTheTable) {
  // SchemaOf runs for each row while this array is built, before any comparison. Byte order puts
  // "B" (0x42) before "_" (0x5F) and "ab" (0x61), and "i16s" before "i8" because '1' is below '8'.
  // Where table and type both set a bound the tighter one wins: Maximum(1000) on u8 becomes 255,
  // while its Minimum(1) stays above the type's 0.
  const Case cases[] = {
      {"no members", SchemaOf(Fields()), R"({"type":"object"})"},
      {"every scalar type",
       SchemaOf(Fields(Field("text", &Every::text), Field("flag", &Every::flag),
                       Field("count", &Every::count), Field("ratio", &Every::ratio),
                       Field("raw", &Every::raw))),
       R"({"properties":{"count":{"type":"integer"},"flag":{"type":"boolean"},)"
       R"("ratio":{"type":"number"},"raw":{},"text":{"type":"string"}},"type":"object"})"},
      {"keys in ascending byte order, not table order",
       SchemaOf(Fields(Field("b", &Every::text), Field("_", &Every::flag),
                       Field("B", &Every::count), Field("ab", &Every::ratio))),
       R"({"properties":{"B":{"type":"integer"},"_":{"type":"boolean"},)"
       R"("ab":{"type":"number"},"b":{"type":"string"}},"type":"object"})"},
      {"non-ASCII keys after ASCII ones",
       SchemaOf(Fields(Field("\xc3\xa9t\xc3\xa9", &Every::text), Field("z", &Every::flag))),
       "{\"properties\":{\"z\":{\"type\":\"boolean\"},\"\xc3\xa9t\xc3\xa9\":{\"type\":"
       "\"string\"}},\"type\":\"object\"}"},
      {"required in table order",
       SchemaOf(Fields(Field("text", &Every::text).Required(), Field("flag", &Every::flag),
                       Field("count", &Every::count).Required())),
       R"({"properties":{"count":{"type":"integer"},"flag":{"type":"boolean"},)"
       R"("text":{"type":"string"}},"required":["text","count"],"type":"object"})"},
      {"every facet on a text",
       SchemaOf(
           Fields(Field("text", &Every::text).OneOf(kColours).Describe("a colour <b>").Required())),
       R"({"properties":{"text":{"description":"a colour \u003cb\u003e",)"
       R"("enum":["red","green","blue"],"type":"string"}},"required":["text"],"type":"object"})"},
      {"bounds of numbers",
       SchemaOf(Fields(Field("count", &Every::count).Minimum(1).Maximum(100),
                       Field("ratio", &Every::ratio).Minimum(-0.5).Maximum(2.25))),
       R"({"properties":{"count":{"maximum":100,"minimum":1,"type":"integer"},)"
       R"("ratio":{"maximum":2.25,"minimum":-0.5,"type":"number"}},"type":"object"})"},
      {"every integer type is an integer, bounded by its range below 64 bits",
       SchemaOf(Fields(Field("i8", &Widths::i8), Field("u8", &Widths::u8),
                       Field("u16", &Widths::u16), Field("i", &Widths::i), Field("u", &Widths::u),
                       Field("ll", &Widths::ll), Field("u64", &Widths::u64),
                       Field("i16s", &Widths::i16s))),
       R"({"properties":{"i":{"maximum":2147483647,"minimum":-2147483648,"type":"integer"},)"
       R"("i16s":{"items":{"maximum":32767,"minimum":-32768,"type":"integer"},"type":"array"},)"
       R"("i8":{"maximum":127,"minimum":-128,"type":"integer"},"ll":{"type":"integer"},)"
       R"("u":{"maximum":4294967295,"minimum":0,"type":"integer"},)"
       R"("u16":{"maximum":65535,"minimum":0,"type":"integer"},)"
       R"("u64":{"minimum":0,"type":"integer"},)"
       R"("u8":{"maximum":255,"minimum":0,"type":"integer"}},"type":"object"})"},
      {"a bound of the table's own within the type's range is kept, one beyond it narrowed",
       SchemaOf(Fields(Field("u8", &Widths::u8).Minimum(1).Maximum(1000),
                       Field("i8", &Widths::i8).Minimum(-1000).Maximum(10))),
       R"({"properties":{"i8":{"maximum":10,"minimum":-128,"type":"integer"},)"
       R"("u8":{"maximum":255,"minimum":1,"type":"integer"}},"type":"object"})"},
      {"a list's facets apply to each value, its description to the list",
       SchemaOf(Fields(Field("names", &Every::names).OneOf(kColours).Describe("colours"),
                       Field("sizes", &Every::sizes).Minimum(0))),
       R"({"properties":{"names":{"description":"colours","items":{"enum":["red","green",)"
       R"("blue"],"type":"string"},"type":"array"},"sizes":{"items":{"minimum":0,)"
       R"("type":"integer"},"type":"array"}},"type":"object"})"},
      {"an optional is its value's schema",
       SchemaOf(Fields(Field("note", &Every::note).Describe("free text"))),
       R"({"properties":{"note":{"description":"free text","type":"string"}},"type":"object"})"},
      {"nested tables, alone, in a list and optional",
       SchemaOf(Fields(Field("at", &Every::at, kPointFields).Required().Describe("where"),
                       Field("path", &Every::path, kPointFields),
                       Field("centre", &Every::centre, kPointFields))),
       R"({"properties":{"at":{"description":"where","properties":{"x":{"type":"number"},)"
       R"("y":{"type":"number"}},"required":["y","x"],"type":"object"},)"
       R"("centre":{"properties":{"x":{"type":"number"},"y":{"type":"number"}},)"
       R"("required":["y","x"],"type":"object"},)"
       R"("path":{"items":{"properties":{"x":{"type":"number"},"y":{"type":"number"}},)"
       R"("required":["y","x"],"type":"object"},"type":"array"}},"required":["at"],)"
       R"("type":"object"})"},
  };
  // An expectation rather than an assertion, so one run reports every row that differs, each by
  // its name.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace kivext::json
