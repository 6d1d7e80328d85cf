// The object binder: a table of members read from an object, with the protocol's key
// matching and null rules, and errors that say where the value stands.
#include "bind.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivext::json {
namespace {

// The defaulted equality of Shape compares its points and centre through this one, so dropping it
// here would delete Shape's as well and the table test would no longer compile.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Shape {
  std::string name;
  std::int64_t sides = 0;
  bool closed = false;
  std::vector<Point> points;
  // Keeps three states apart: absent, present but empty, and filled. A JSON null is taken by the
  // optional's branch of readValue before the list's branch could see it, so it gives absent
  // rather than an empty list.
  std::optional<std::vector<std::string>> tags;
  std::optional<Point> centre;
  bool operator==(const Shape&) const = default;
};

// Must precede kShapeFields, which copies it into the bindings of points and centre. Point has no
// TableOf, so leaving out that third argument would stop the build at the static_assert in
// readStruct.
constexpr auto kPointFields = Fields(Field("x", &Point::x), Field("y", &Point::y));
constexpr auto kShapeFields =
    Fields(Field("name", &Shape::name), Field("sides", &Shape::sides),
           Field("closed", &Shape::closed), Field("points", &Shape::points, kPointFields),
           Field("tags", &Shape::tags), Field("centre", &Shape::centre, kPointFields));

// One input with either the value it decodes to or the message it fails with; want decides which
// of the two is checked.
struct Case {
  const char* name;
  std::string text;
  std::optional<Shape> want;  // absent: decoding fails
  std::string error;          // the whole message, when it fails
};

TEST(Bind, ReadsTheTable) {
  Shape full;
  full.name = "tri";
  full.sides = 3;
  full.closed = true;
  full.points = {{0, 0}, {1.5, 0}, {1, 2}};
  full.tags = std::vector<std::string>{"a", "b"};
  full.centre = Point{1, 0.5};
  Shape named;
  named.name = "n";
  // Differs from named only in holding an empty list, so a reader that confused [] with null would
  // fail one of the two cases.
  Shape noTags = named;
  noTags.tags = std::vector<std::string>{};
  // The list appends a default Point before reading each element, and null leaves that Point
  // untouched, so [null,{"x":2}] gives (0,0) and (2,0).
  Shape nullElement;
  nullElement.points = {{}, {2, 0}};

  // Offsets count bytes from zero to the start of the offending value: in {"points":[{"x":1},7]}
  // the list opens at 10, its first element fills 11 to 17, the comma is 18 and the 7 stands at
  // 19. The index in the path is the number of elements read before it, here 1.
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
       "at offset 9: expected integer, found number with fraction or exponent"},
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
       "at offset 5: invalid literal"},
      {"something after the object", "{} {}", std::nullopt,
       "at offset 3: expected end of input, found '{'"},
      {"empty text", "", std::nullopt, "unexpected end of input at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Shape> got = DecodeObject<Shape>(c.text, kShapeFields, "shape");
    if (c.want) {
      // An ASSERT leaves the whole test, so the cases after a failing one do not run; it must come
      // before the result is dereferenced.
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_EQ(got.error().code, ErrorCode::kDecode);
    }
  }
}

TEST(Bind, ADocumentIsNamedInItsOwnErrorsOnly) {
  struct File {
    std::int64_t cursor = 0;
  };
  constexpr auto kFileFields = Fields(Field("cursor", &File::cursor));
  // The number is the top value itself, so the path has no parent and its text is the document's
  // name.
  auto own = DecodeObject<File>("1", kFileFields, Path::Document("todos.json"));
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error().message, "at offset 0: todos.json: expected object, found number");
  // Here the path's parent is the document, which appendTo leaves out, so the member is named
  // cursor alone.
  auto member = DecodeObject<File>(R"({"cursor":"2"})", kFileFields, Path::Document("todos.json"));
  ASSERT_FALSE(member.ok());
  EXPECT_EQ(member.error().message, "at offset 10: cursor: expected integer, found string");
}

TEST(Bind, ReadObjectLeavesMembersWithoutAKeyAsTheyWere) {
  Point p{7, 8};
  // The trailing word is accepted because ReadObject stops at the closing brace; only DecodeObject
  // goes on to call Finish.
  Reader r(R"({"y":1} tail)");
  ASSERT_TRUE(ReadObject(r, p, kPointFields, Path("p")).ok());
  // y is overwritten and x keeps its 7, since the object is read into p in place. The inner
  // parentheses keep the macro from splitting its argument at the comma.
  EXPECT_EQ(p, (Point{7, 1}));
  EXPECT_EQ(r.offset(), 7u);  // the reader stands after the object
}

}  // namespace
}  // namespace kivext::json
