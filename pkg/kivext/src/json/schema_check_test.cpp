// Checking values against a schema: each rule's fault named by offset and path, values that
// keep every rule accepted, and schemas that cannot be read.
#include <kivext/json/schema_check.hpp>

#include <gtest/gtest.h>

#include <string>

namespace kivext::json {
namespace {

// One property for each kind of rule, and only "action" is required, so a case can add the single
// member it is about. "any" has an empty schema and "maybe" a list of types.
constexpr const char* kTool =
    R"({"properties":{"action":{"enum":["list","add"],"type":"string"},)"
    R"("count":{"maximum":10,"minimum":1,"type":"integer"},"ratio":{"type":"number"},)"
    R"("tags":{"items":{"type":"string"},"type":"array"},"on":{"type":"boolean"},)"
    R"("at":{"properties":{"x":{"type":"number"}},"required":["x"],"type":"object"},)"
    R"("any":{},"maybe":{"type":["string","null"]}},"required":["action"],"type":"object"})";

// One schema, one value and the complete message expected, offset and path included.
struct Case {
  const char* name;
  const char* schema;
  std::string value;
  std::string error;  // empty: the value keeps every rule
};

// Offsets are those of the faulty value: {"action": takes ten bytes, so its value is at 10, and
// after {"action":"add","count": the next one is at 24. A missing key is reported at the opening
// brace of its object, which is 1 when a space comes first. Key and enum comparisons are tried
// with another case to show that they are exact.
TEST(SchemaCheck, NamesTheFirstFault) {
  const Case cases[] = {
      {"every rule kept", kTool,
       R"({"action":"add","count":3,"ratio":0.5,"tags":["a"],"on":true,"at":{"x":1},)"
       R"("any":[{}],"maybe":null,"other":5})",
       ""},
      {"whitespace and a bound reached", kTool, R"( { "action" : "list" , "count" : 10 } )", ""},
      {"an escaped string in the enum", kTool, R"({"action":"\u006cist"})", ""},
      {"outside the enum", kTool, R"({"action":"lisst"})",
       R"(at offset 10: args.action: expected one of "list", "add")"},
      {"enum is exact", kTool, R"({"action":"List"})",
       R"(at offset 10: args.action: expected one of "list", "add")"},
      {"required missing", kTool, R"({"count":1})", "at offset 0: args.action: required"},
      {"required key spelt in another case", kTool, R"( {"ACTION":"add"})",
       "at offset 1: args.action: required"},
      {"null where a string is due", kTool, R"({"action":null})",
       "at offset 10: args.action: expected string, found null"},
      {"a string where an integer is due", kTool, R"({"action":"add","count":"3"})",
       "at offset 24: args.count: expected integer, found string"},
      {"a fraction where an integer is due", kTool, R"({"action":"add","count":1.5})",
       "at offset 24: args.count: expected integer, found 1.5"},
      {"below the minimum", kTool, R"({"action":"add","count":0})",
       "at offset 24: args.count: expected at least 1"},
      {"above the maximum", kTool, R"({"action":"add","count":11})",
       "at offset 24: args.count: expected at most 10"},
      {"an integer is a number", kTool, R"({"action":"add","ratio":2})", ""},
      {"a list's element", kTool, R"({"action":"add","tags":["a",7]})",
       "at offset 28: args.tags[1]: expected string, found number"},
      {"a nested object's required key", kTool, R"({"action":"add","at":{"y":1}})",
       "at offset 21: args.at.x: required"},
      {"a boolean", kTool, R"({"action":"add","on":1})",
       "at offset 21: args.on: expected boolean, found number"},
      {"one of two types", kTool, R"({"action":"add","maybe":1})",
       "at offset 24: args.maybe: expected string or null, found number"},
      {"the object itself", kTool, "null", "at offset 0: args: expected object, found null"},
      {"an array for the object", kTool, "[]", "at offset 0: args: expected object, found array"},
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
       "at offset 5: args.a: expected integer, found string"},
      {"an enum of other values", R"({"enum":[1,true,{"a":[1]}]})", R"({ "a" : [ 1 ] })", ""},
      {"an enum of other values, missed", R"({"enum":[1,true]})", "2",
       "at offset 0: args: expected one of 1, true"},
  };
  for (const Case& c : cases) {
    Result<SchemaCheck> check = SchemaCheck::Parse(c.schema);
    // A schema that fails to parse ends the test, because check could not be dereferenced below;
    // the case's name in the output tells which one it was.
    ASSERT_TRUE(check.ok()) << c.name << ": " << check.error().message;
    // "args" is the root of the paths, so a member appears as args.count and a fault of the whole
    // value as plain args.
    Status st = check->Check(c.value, Path("args"));
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error().message;
    } else {
      // Has to stop the test on failure, since the next line reads the error of the status.
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error().message, c.error) << c.name;
    }
  }
}

// The faults come from different stages: the reader's syntax, the kind of the root, a type name,
// the kind of a keyword's value and the nesting limit. Each message carries the "schema: " prefix
// and an offset within the schema text.
TEST(SchemaCheck, RefusesSchemasItCannotRead) {
  std::string deep;
  // Each level adds the nine bytes of {"items": to the text. The first 64 braces stand at 0, 9 and
  // so on up to 567, so the one that goes too deep is at 64 * 9 = 576.
  for (int i = 0; i < 100; ++i) deep += R"({"items":)";
  // Closes all the levels, so the text is valid JSON and depth is the only thing wrong with it.
  deep += "{}" + std::string(100, '}');
  // The table keeps deep.c_str(), so deep has to be complete before this point and stay unchanged
  // while the cases run.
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
    // Stops at a schema that was accepted, as there would be no error to compare.
    ASSERT_FALSE(check.ok()) << c.name;
    EXPECT_EQ(check.error().message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace kivext::json
