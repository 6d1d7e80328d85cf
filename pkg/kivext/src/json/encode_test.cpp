// Writing a struct by the table that reads it: what each member type writes, and that the
// decoder reads back what was written.
#include <kivext/json/encode.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <kivext/raw_json.hpp>

namespace kivext::json {
namespace {

// Structs are written by Encode with the same member tables that DecodeObject reads, and the tests
// check the exact text, the value read back and the errors. State has members of many kinds, and
// full() fills them with values that are easy to lose or alter on the way. The first test pins the
// text and the second sends values out and back, both compact and indented. The last one checks
// that a broken raw value is refused with the path of its member.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Todo {
  std::string text;
  bool done = false;
  bool operator==(const Todo&) const = default;
};

// Members that can be empty in the sense of absent, namely extra, note, at and tags, are left out
// of the text when they are. The others are written even at their defaults. An absent element of
// gaps is written as null, since dropping it would shift the elements after it.
struct State {
  std::vector<Todo> items;
  std::int64_t cursor = 0;
  std::uint8_t level = 0;
  std::uint64_t big = 0;
  int delta = 0;
  double ratio = 0;
  RawJSON extra;
  std::optional<std::string> note;
  std::optional<Point> at;
  std::vector<std::optional<std::int16_t>> gaps;
  std::optional<std::vector<std::string>> tags;
  bool operator==(const State&) const = default;
};

}  // namespace

// This gives at its table by type, while items is handed kTodoFields in its entry, so the encoder
// is tested with both ways of finding a table.
template <>
struct TableOf<Point> {
  static constexpr auto fields = Fields(Field("x", &Point::x), Field("y", &Point::y));
};

namespace {

constexpr auto kTodoFields = Fields(Field("text", &Todo::text), Field("done", &Todo::done));
// Members are written in the order of this table, so moving an entry changes the text that the
// first test expects.
constexpr auto kStateFields = Fields(
    Field("items", &State::items, kTodoFields), Field("cursor", &State::cursor),
    Field("level", &State::level), Field("big", &State::big), Field("delta", &State::delta),
    Field("ratio", &State::ratio), Field("extra", &State::extra), Field("note", &State::note),
    Field("at", &State::at), Field("gaps", &State::gaps), Field("tags", &State::tags));

// The two 64-bit extremes would lose digits if they passed through a double. The second text holds
// a quote, angle brackets and a newline, each of which must be escaped. The empty tags is present,
// so it has to appear as [] and not be left out.
State full() {
  State s;
  s.items = {{"milk", false}, {"bread \"rye\" <b>\n", true}, {"", false}};
  s.cursor = std::numeric_limits<std::int64_t>::min();
  s.level = 255;
  s.big = std::numeric_limits<std::uint64_t>::max();
  s.delta = -7;
  s.ratio = 0.1;
  s.extra = RawJSON(R"({"a":[1,{"b":null}]})");
  s.note = "n";
  s.at = Point{1.5, -2};
  s.gaps = {std::nullopt, 3, std::int16_t{-32768}};
  s.tags = std::vector<std::string>{};
  return s;
}

TEST(Encode, WritesEachMemberByTheTable) {
  const struct {
    const char* name;
    State value;
    std::string want;
  } cases[] = {
      {"a fresh struct: absent and empty raw members left out", State{},
       R"({"items":[],"cursor":0,"level":0,"big":0,"delta":0,"ratio":0,"gaps":[]})"},
      {"every member, in table order", full(),
       R"({"items":[{"text":"milk","done":false},{"text":"bread \"rye\" \u003cb\u003e\n",)"
       R"("done":true},{"text":"","done":false}],"cursor":-9223372036854775808,"level":255,)"
       R"("big":18446744073709551615,"delta":-7,"ratio":0.1,"extra":{"a":[1,{"b":null}]},)"
       R"("note":"n","at":{"x":1.5,"y":-2},"gaps":[null,3,-32768],"tags":[]})"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = Encode(c.value, kStateFields);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // The third argument is the number of spaces per level. Indented output also puts a space after
  // each colon, and ends without a newline.
  Todo one{"a", true};
  Result<std::string> indented = Encode(one, kTodoFields, 2);
  ASSERT_TRUE(indented.ok());
  EXPECT_EQ(*indented, "{\n  \"text\": \"a\",\n  \"done\": true\n}");
}

TEST(Encode, WhatItWritesDecodesToTheSameValue) {
  State spaced;
  spaced.extra = RawJSON(R"( [ 1 , "x" ] )");
  // An empty string and a point of zeros look like defaults but are present, so they must come
  // back present instead of turning absent.
  State nulls;
  nulls.gaps = {std::nullopt, std::nullopt};
  nulls.note = "";
  nulls.at = Point{};
  // JSON has no infinity, so ratio is written as null, and null leaves a double as it was, which
  // in a fresh State is 0.
  State notFinite;
  notFinite.ratio = std::numeric_limits<double>::infinity();
  State badText;
  // The literal is split because a hex escape takes every hex digit that follows, so an "a"
  // directly after \xff would become part of the escape.
  badText.items = {
      {"\xff"
       "a",
       false}};

  const struct {
    const char* name;
    State value;
    State back;  // what the decoder gives for what was written
  } cases[] = {
      {"a fresh struct", State{}, State{}},
      {"every member", full(), full()},
      {"absent elements of a list, empty but present optionals", nulls, nulls},
      {"a raw value comes back compacted", spaced,
       [] {
         State s;
         s.extra = RawJSON(R"([1,"x"])");
         return s;
       }()},
      {"an infinite double is written null, which leaves it as a fresh struct holds it", notFinite,
       State{}},
      {"a byte that is no UTF-8 comes back as U+FFFD", badText,
       [] {
         State s;
         s.items = {
             {"\xef\xbf\xbd"
              "a",
              false}};
         return s;
       }()},
  };
  // One expected value serves both layouts, so indentation must not change what is decoded,
  // including the raw extra.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = Encode(c.value, kStateFields);
    ASSERT_TRUE(text.ok()) << text.error().message;
    Result<State> back = DecodeObject<State>(*text, kStateFields, "state");
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, c.back) << *text;
    // Indented, for a file a person reads, it decodes alike.
    Result<std::string> indented = Encode(c.value, kStateFields, 2);
    ASSERT_TRUE(indented.ok());
    Result<State> again = DecodeObject<State>(*indented, kStateFields, "state");
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(*again, c.back) << *indented;
  }
}

TEST(Encode, ARawValueThatIsNoJsonFailsNamingItsMember) {
  State s;
  // The object is cut off after its colon. Raw text is checked when it is written, so the fault
  // surfaces in Encode, and the message has a path but no offset.
  s.extra = RawJSON("{\"a\":");
  Result<std::string> got = Encode(s, kStateFields);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "extra: not one JSON value");
  EXPECT_EQ(got.error().code, ErrorCode::kEncode);

  struct Bag {
    std::vector<RawJSON> values;
  };
  constexpr auto kBagFields = Fields(Field("values", &Bag::values));
  // The error must name index 2: the empty value at index 1 is no fault, and it still counts as an
  // element.
  Bag bag{{RawJSON("1"), RawJSON(), RawJSON("[")}};
  Result<std::string> list = Encode(bag, kBagFields);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message, "values[2]: not one JSON value");
  // With the broken element gone the list can be written, and the empty raw value becomes null. As
  // a direct member, like extra, an empty raw value is left out instead.
  bag.values.pop_back();
  Result<std::string> fine = Encode(bag, kBagFields);
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, R"({"values":[1,null]})");
}

}  // namespace
}  // namespace kivext::json
