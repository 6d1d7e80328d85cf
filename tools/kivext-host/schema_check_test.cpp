/*
 * Runs a table of schemas and arguments through CheckAgainstSchema and compares the complete list
 * of texts, so paths and wording are pinned along with the verdict. A test of its own covers text
 * that is no JSON, where an error comes back in place of a list.
 */
#include "schema_check.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext_host {
namespace {

// todo-panel's own schema, as it announces it.
const std::string kTodoSchema =
    R"({"properties":{"action":{"enum":["list","add","complete","edit","remove"],"type":"string"},)"
    R"("new_title":{"type":"string"},"title":{"type":"string"}},"required":["action"],"type":"object"})";

struct SchemaCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  std::string schema;
  std::string args;
  std::vector<std::string> problems;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure output;
// without it the row would be dumped as bytes.
void PrintTo(const SchemaCase& row, std::ostream* os) {
  *os << row.name;
}

class SchemaCheckTest : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(SchemaCheckTest, NamesWhatBreaksTheSchema) {
  const auto& c = GetParam();
  auto got = CheckAgainstSchema(c.schema, c.args);
  // Arguments that break the schema still give an ok result; an error here would mean one of the
  // texts could not be parsed, and *got below could not be read.
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, c.problems);
}

// Each failing row expects a single text, which also shows that one fault does not set off further
// messages. The lambda at the end names the tests after the rows, so one row can be run by a
// filter.
INSTANTIATE_TEST_SUITE_P(
    Table, SchemaCheckTest,
    ::testing::Values(
        SchemaCase{"valid", kTodoSchema, R"({"action":"add","title":"milk"})", {}},
        SchemaCase{"missing_required",
                   kTodoSchema,
                   R"({"title":"milk"})",
                   {"$: missing the required \"action\""}},
        SchemaCase{"wrong_type",
                   kTodoSchema,
                   R"({"action":"add","title":3})",
                   {"$.title: expected string, found integer"}},
        SchemaCase{"not_in_the_enum",
                   kTodoSchema,
                   R"({"action":"purge"})",
                   {"$.action: \"purge\" is not one of \"list\", \"add\", \"complete\", \"edit\", "
                    "\"remove\""}},
        SchemaCase{"not_an_object", kTodoSchema, R"(["add"])", {"$: expected object, found array"}},
        SchemaCase{"integer_is_a_number", R"({"type":"number"})", "3", {}},
        SchemaCase{"fraction_is_no_integer",
                   R"({"type":"integer"})",
                   "3.5",
                   {"$: expected integer, found number"}},
        SchemaCase{"one_of_two_types", R"({"type":["string","null"]})", "null", {}},
        SchemaCase{"items",
                   R"({"type":"array","items":{"type":"string"}})",
                   R"(["a",1])",
                   {"$[1]: expected string, found integer"}},
        SchemaCase{"no_additional_properties",
                   R"({"type":"object","properties":{"a":{}},"additionalProperties":false})",
                   R"({"a":1,"b":2})",
                   {"$: \"b\" is not one of the schema's properties"}},
        SchemaCase{"unknown_keywords_are_met", R"({"minLength":3})", R"("a")", {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SchemaCheckTest, SaysWhichTextIsNoJson) {
  // The arguments stop after the colon while the schema is sound, so the message has to carry the
  // prefix for the arguments.
  auto bad = CheckAgainstSchema(kTodoSchema, R"({"action":)");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("the arguments: "), std::string::npos) << bad.error().message;
  EXPECT_EQ(SchemaPropertyNames(kTodoSchema),
            (std::vector<std::string>{"action", "new_title", "title"}));
}

}  // namespace
}  // namespace kivext_host
