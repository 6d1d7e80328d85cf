// Checking values against a schema: each rule's fault named by offset and path, values that
// keep every rule accepted, and schemas that cannot be read.
#include <kivext/json/schema_check.hpp>

#include <gtest/gtest.h>

#include <string>

namespace kivext::json {
namespace {

// Parses small schemas, runs JSON texts through them and compares the resulting messages byte for
// byte, so a change of wording or offset fails here as much as a change of rule. Table rows go
// from SchemaCheck::Parse to Check with the root path "args", which starts the path in each fault.
// Later tests cover several faults in one value, the cap on how many are spelt out, and schemas
// that Parse itself turns down. A check is used only after its Parse has been asserted to succeed.
constexpr const char* kTool =
    R"({"properties":{"action":{"enum":["list","add"],"type":"string"},)"
    R"("count":{"maximum":10,"minimum":1,"type":"integer"},"ratio":{"type":"number"},)"
    R"("tags":{"items":{"type":"string"},"type":"array"},"on":{"type":"boolean"},)"
    R"("at":{"properties":{"x":{"type":"number"}},"required":["x"],"type":"object"},)"
    R"("any":{},"maybe":{"type":["string","null"]}},"required":["action"],"type":"object"})";

// Rows of this type feed two tests. Only the first reads an empty error as acceptance; the second
// asserts that each row fails, so a row that should pass belongs in the first.
struct Case {
  const char* name;
  const char* schema;
  std::string value;
  std::string error;  // empty: the value keeps every rule
};

TEST(SchemaCheck, NamesTheFaultOfEachRule) {
  const Case cases[] = {
      {"every rule kept", kTool,
       R"({"action":"add","count":3,"ratio":0.5,"tags":["a"],"on":true,"at":{"x":1},)"
       R"("any":[{}],"maybe":null,"other":5})",
       ""},
      {"whitespace and a bound reached", kTool, R"( { "action" : "list" , "count" : 10 } )", ""},
      {"an escaped string in the enum", kTool, R"({"action":"\u006cist"})", ""},
      {"outside the enum", kTool, R"({"action":"lisst"})",
       R"(args.action: expected one of "list", "add")"},
      {"enum is exact", kTool, R"({"action":"List"})",
       R"(args.action: expected one of "list", "add")"},
      {"required missing", kTool, R"({"count":1})", "args.action: required"},
      {"required key spelt in another case", kTool, R"( {"ACTION":"add"})",
       "args.action: required"},
      {"null where a string is due", kTool, R"({"action":null})",
       "args.action: expected string, found null"},
      {"a string where an integer is due", kTool, R"({"action":"add","count":"3"})",
       "args.count: expected integer, found string"},
      {"a fraction where an integer is due", kTool, R"({"action":"add","count":1.5})",
       "args.count: expected integer, found 1.5"},
      {"below the minimum", kTool, R"({"action":"add","count":0})",
       "args.count: expected at least 1"},
      {"above the maximum", kTool, R"({"action":"add","count":11})",
       "args.count: expected at most 10"},
      {"an integer is a number", kTool, R"({"action":"add","ratio":2})", ""},
      {"a list's element", kTool, R"({"action":"add","tags":["a",7]})",
       "args.tags[1]: expected string, found number"},
      {"a nested object's required key", kTool, R"({"action":"add","at":{"y":1}})",
       "args.at.x: required"},
      {"a boolean", kTool, R"({"action":"add","on":1})", "args.on: expected boolean, found number"},
      {"one of two types", kTool, R"({"action":"add","maybe":1})",
       "args.maybe: expected string or null, found number"},
      {"the object itself", kTool, "null", "args: expected object, found null"},
      {"an array for the object", kTool, "[]", "args: expected object, found array"},
      {"no value at all", kTool, "", "at offset 0: args: unexpected end of input"},
      {"not JSON in a member the schema does not name", kTool, R"({"action":"add","x":tru})",
       "at offset 20: args.x: invalid literal"},
      {"text after the value", kTool, R"({"action":"add"} x)",
       "at offset 17: args: expected end of input, found 'x'"},
      {"unknown words are ignored", R"({"type":"object","additionalProperties":false})",
       R"({"a":1})", ""},
      {"a schema without type takes any value", "{}", R"("text")", ""},
      {"a property named twice: the later one holds",
       R"({"properties":{"a":{"type":"string"},"b":{},"a":{"type":"integer"}}})", R"({"a":"x"})",
       "args.a: expected integer, found string"},
      {"an enum of other values", R"({"enum":[1,true,{"a":[1]}]})", R"({ "a" : [ 1 ] })", ""},
      {"an enum of other values, missed", R"({"enum":[1,true]})", "2",
       "args: expected one of 1, true"},
      // An integer is written as the binder reads one: no fraction, no exponent, whole or not.
      {"an exponent where an integer is due", kTool, R"({"action":"add","count":1e3})",
       "args.count: expected integer, found 1e3"},
      {"a capital exponent with a sign", kTool, R"({"action":"add","count":1E+2})",
       "args.count: expected integer, found 1E+2"},
      {"a negative exponent", kTool, R"({"action":"add","count":1e-3})",
       "args.count: expected integer, found 1e-3"},
      {"a whole number with a fraction", kTool, R"({"action":"add","count":2.0})",
       "args.count: expected integer, found 2.0"},
      {"minus zero is an integer", R"({"type":"integer"})", "-0", ""},
      {"exponents are numbers", R"({"items":{"minimum":0.001,"type":"number"},"type":"array"})",
       "[1e3,1E+2,1e-3,1.5e0]", ""},
      {"an exponent below a number's minimum", R"({"minimum":0.01,"type":"number"})", "1e-3",
       "args: expected at least 0.01"},
      {"an integer or a number", R"({"type":["integer","number"]})", "1e3", ""},
      {"a long number shown by its kind", R"({"type":"integer"})",
       "1.000000000000000000000000000000001", "args: expected integer, found number"},
  };
  for (const Case& c : cases) {
    Result<SchemaCheck> check = SchemaCheck::Parse(c.schema);
    // Stops the whole test, not just this row, because the next line dereferences check and would
    // have no schema to use.
    ASSERT_TRUE(check.ok()) << c.name << ": " << check.error().message;
    Status st = check->Check(c.value, Path("args"));
    if (c.error.empty()) {
      // The message after << is evaluated only when the expectation fails, so error() is not
      // called on a status that is ok.
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error().message;
    } else {
      // Asserted rather than expected, since the next line reads error(), which needs a failed
      // status. A mismatch of the text itself is only expected, so the remaining rows still run.
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error().message, c.error) << c.name;
    }
  }
}

// Objects inside a list, so that one value can hold faults at several depths and indexes. Both
// top-level keys are required, as is title in each element; done may be left out.
constexpr const char* kList =
    R"({"properties":{"action":{"enum":["list","add"],"type":"string"},)"
    R"("items":{"items":{"properties":{"title":{"type":"string"},"done":{"type":"boolean"}},)"
    R"("required":["title"],"type":"object"},"type":"array"}},)"
    R"("required":["action","items"],"type":"object"})";

TEST(SchemaCheck, NamesEveryFaultOfACallInTheOrderOfItsText) {
  // Schema faults gather in reading order, joined by "; ". In the first row element 2 gives two,
  // and element 3, an empty object, gives its missing title when it closes. Broken JSON replaces
  // them all: with "purge" and a numeric title already wrong, the row with tru still reports just
  // offset 39, where that literal starts. In text cut short the offset is the text's length, 27.
  const Case cases[] = {
      {"faults in members, then the missing key where its object ends", kList,
       R"({"action":"purge","items":[{"title":"a"},{"title":"b"},{"title":3,"done":"no"},{}]})",
       R"(args.action: expected one of "list", "add"; args.items[2].title: expected string, )"
       R"(found number; args.items[2].done: expected boolean, found string; )"
       R"(args.items[3].title: required)"},
      {"every required key missing", kList, "{}", "args.action: required; args.items: required"},
      {"a value of the wrong type names that fault only", kTool,
       R"({"action":"add","count":"many"})", "args.count: expected integer, found string"},
      {"an enum and a bound of one value", R"({"enum":[1,2],"minimum":5})", "3",
       "args: expected one of 1, 2; args: expected at least 5"},
      {"text that is no JSON is its one fault, by offset", kList,
       R"({"action":"purge","items":[{"title":3},tru]})",
       "at offset 39: args.items[1]: invalid literal"},
      {"text cut short", kList, R"({"action":"purge","items":[)",
       "at offset 27: args.items: unexpected end of input"},
  };
  for (const Case& c : cases) {
    Result<SchemaCheck> check = SchemaCheck::Parse(c.schema);
    ASSERT_TRUE(check.ok()) << c.name << ": " << check.error().message;
    Status st = check->Check(c.value, Path("args"));
    // No row here is meant to pass, so unlike the first test there is no branch on an empty error.
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().message, c.error) << c.name;
  }
}

TEST(SchemaCheck, BoundsTheFaultsItNames) {
  Result<SchemaCheck> check = SchemaCheck::Parse(kList);
  ASSERT_TRUE(check.ok());
  // A fault in each of 100,000 elements: the first few named, the rest counted.
  std::string value = R"({"action":"add","items":[)";
  constexpr std::size_t kItems = 100000;
  // The first element goes without a comma, giving [{},{},...]. Each {} lacks title and so adds
  // exactly one fault, which makes the total equal to kItems.
  for (std::size_t i = 0; i < kItems; ++i) value += i == 0 ? "{}" : ",{}";
  value += "]}";
  // With no third argument the default cap applies, which the next assertion expects to be
  // kMaxShownFaults.
  const SchemaFaults faults = check->Faults(value, Path("args"));
  // Must hold before front() and back() are read, as both are undefined on an empty vector.
  ASSERT_EQ(faults.shown.size(), SchemaCheck::kMaxShownFaults);
  // Shown and counted faults add up to the total: 16 named, indexes 0 to 15, and 100000 - 16 =
  // 99984 left over. The literals further down depend on that cap, so changing kMaxShownFaults
  // means changing them too.
  EXPECT_EQ(faults.more, kItems - SchemaCheck::kMaxShownFaults);
  EXPECT_EQ(faults.shown.front(), "args.items[0].title: required");
  EXPECT_EQ(faults.shown.back(), "args.items[15].title: required");

  Status st = check->Check(value, Path("args"));
  ASSERT_FALSE(st.ok());
  const std::string& text = st.error().message;
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the text.
  EXPECT_EQ(text.rfind("args.items[0].title: required; args.items[1].title: required; ", 0), 0u)
      << text;
  const std::string tail = "; args.items[15].title: required; and 99984 more";
  // Guards the subtraction below: with a shorter text it would wrap round to a huge position and
  // substr would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  // A caller's own cap replaces the default and moves the rest into more: 2 shown, 99998 counted.
  const SchemaFaults two = check->Faults(value, Path("args"), 2);
  EXPECT_EQ(two.shown.size(), 2u);
  EXPECT_EQ(two.more, kItems - 2);
  // An empty list has no element that could lack a title, so the required key inside items raises
  // nothing.
  EXPECT_TRUE(check->Faults(R"({"action":"add","items":[]})", Path("args")).shown.empty());
}

TEST(SchemaCheck, RefusesSchemasItCannotRead) {
  std::string deep;
  // Each opening {"items": is 9 bytes long, so the object at level n starts at offset 9 * (n - 1).
  // Level 65, the first past the limit of 64, starts at 576, the offset expected below.
  for (int i = 0; i < 100; ++i) deep += R"({"items":)";
  deep += "{}" + std::string(100, '}');
  // The deep row keeps a pointer into deep, so that string has to be finished before this array is
  // built and stay unchanged while the loop runs.
  const struct {
    const char* name;
    const char* schema;
    const char* error;
  } cases[] = {
      {"not JSON", "{", "schema: unexpected end of input at offset 1"},
      {"not an object", "[]", "schema: at offset 0: expected object, found array"},
      {"an unknown type", R"({"type":"text"})", "schema: at offset 8: unknown type \"text\""},
      {"required not a list", R"({"required":"a"})",
       "schema: at offset 12: expected array, found string"},
      {"nested too deep", deep.c_str(), "schema: at offset 576: nesting deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    Result<SchemaCheck> check = SchemaCheck::Parse(c.schema);
    // Has to stop here if a schema was accepted, because error() on the next line needs a failed
    // result.
    ASSERT_FALSE(check.ok()) << c.name;
    EXPECT_EQ(check.error().message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace kivext::json
