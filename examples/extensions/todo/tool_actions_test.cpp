// The action table drives the schema, the check and the description; these catch a row that
// one of them does not follow.
#include "tool_actions.hpp"

#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tool.hpp"
#include "tool_args.hpp"

namespace todo {
namespace {

TEST(ToolActions, DescriptionNamesEveryActionInOrder) {
  EXPECT_EQ(toolDescription(), "List, add, complete, edit, or remove todos by title.");
}

TEST(ToolActions, SchemaEnumIsTheTable) {
  std::string want = R"("enum":[)";
  for (const toolActionRow& row : kToolActions) {
    if (want.back() != '[') want += ',';
    want += '"' + std::string(row.name) + '"';
  }
  want += ']';
  EXPECT_NE(toolSchema().find(want), std::string::npos) << toolSchema();
}

TEST(ToolActions, FindIsExact) {
  for (const toolActionRow& row : kToolActions) {
    ASSERT_NE(findToolAction(row.name), nullptr) << row.name;
    EXPECT_EQ(findToolAction(row.name)->action, row.action);
  }
  for (const char* other : {"", "List", " add", "delete", "remove "}) {
    EXPECT_EQ(findToolAction(other), nullptr) << other;
  }
}

// Every action of the table reaches its branch: none is answered as unsupported, whatever
// else its call lacks.
TEST(ToolActions, EveryActionIsSupported) {
  for (const toolActionRow& row : kToolActions) {
    SCOPED_TRACE(std::string(row.name));
    test::TempDir tmp;
    test::Harness h(test::hostWithDirs(tmp.path()));
    const kivext::ToolResult r = kivext::WholeResult(handleTool(
        h.a(), kivext::RawJSON(R"({"action":")" + std::string(row.name) + R"(","title":"x"})")));
    ASSERT_FALSE(r.Content.empty());
    EXPECT_EQ(r.Content[0].Text.find("unsupported action"), std::string::npos) << r.Content[0].Text;
  }
}

}  // namespace
}  // namespace todo
