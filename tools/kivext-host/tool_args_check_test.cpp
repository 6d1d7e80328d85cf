/*
 * Runs CheckToolArgs over a table of schemas and arguments and compares only the start of the
 * fault it gives, so the wording after that start may change. The same test body checks whether a
 * note was left, which keeps a fault in the arguments apart from a schema that could not be read.
 * A separate test takes the property names from the schema the table uses.
 */
#include "tool_args_check.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext_host {
namespace {

// todo-panel's own schema, as it announces it.
const std::string kTodoSchema =
    R"({"properties":{"action":{"enum":["list","add","complete","edit","remove"],"type":"string"},)"
    R"("new_title":{"type":"string"},"title":{"type":"string"}},"required":["action"],"type":"object"})";

struct ArgsCase {
  const char* name;
  std::string schema;
  std::string args;
  std::string fault;  // how it starts; empty: none
  // True only where the schema is neither empty nor null and still cannot be parsed.
  bool noted = false;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name when a case
// fails.
void PrintTo(const ArgsCase& row, std::ostream* os) {
  *os << row.name;
}

class ToolArgsCheckTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ToolArgsCheckTest, NamesTheFaultBeforeTheCallGoesOut) {
  const auto& c = GetParam();
  const ToolArgsCheck got = CheckToolArgs(c.schema, c.args);
  if (c.fault.empty()) {
    EXPECT_FALSE(got.fault) << *got.fault;
  } else {
    // Has to stop the test, since the next line dereferences the optional.
    ASSERT_TRUE(got.fault);
    EXPECT_TRUE(got.fault->starts_with(c.fault)) << *got.fault;
  }
  EXPECT_EQ(got.note.has_value(), c.noted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolArgsCheckTest,
    ::testing::Values(ArgsCase{"valid", kTodoSchema, R"({"action":"add","title":"milk"})", ""},
                      ArgsCase{"missing_required", kTodoSchema, R"({"title":"milk"})",
                               "args.action: required"},
                      ArgsCase{"wrong_type", kTodoSchema, R"({"action":"add","title":3})",
                               "args.title: expected string"},
                      ArgsCase{"not_in_the_enum", kTodoSchema, R"({"action":"purge"})",
                               "args.action: expected one of \"list\""},
                      ArgsCase{"no_schema", "null", R"({"x":1})", ""},
                      ArgsCase{"args_not_json_left_to_the_call", kTodoSchema, R"({"action":)", ""},
                      ArgsCase{"schema_not_readable", R"(["not an object"])", "{}", "", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SchemaPropertyNamesTest, GivesThePropertiesInTheirOrder) {
  EXPECT_EQ(SchemaPropertyNames(kTodoSchema),
            (std::vector<std::string>{"action", "new_title", "title"}));
  // null is no object, so BeginObject fails and the list stays empty.
  EXPECT_TRUE(SchemaPropertyNames("null").empty());
}

}  // namespace
}  // namespace kivext_host
