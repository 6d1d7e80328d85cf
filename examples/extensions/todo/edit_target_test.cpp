// Mode "edit" remembers the todo it edits, so tool calls made while the user types cannot
// turn the typed text into a change of another todo.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keys.hpp"
#include "test_support.hpp"
#include "tool.hpp"

namespace todo {
namespace {

// One tool call made while "b" is being edited, with the list and cursor wanted after Enter. In
// edit mode Enter writes through editTarget and does not move the cursor, so wantCursor is where
// the tool call left it.
struct EditTargetCase {
  const char* name;
  std::string toolArgs;
  std::vector<todoItem> wantItems;
  std::int64_t wantCursor;
};

class EditTarget : public ::testing::TestWithParam<EditTargetCase> {};

TEST_P(EditTarget, FollowsTheTodoBeingEdited) {
  test::LoadedHarness t;
  app& a = t.h.a();
  a.st.items() = {{"a", false}, {"b", false}, {"c", false}};
  // Puts the cursor on "b", so that "e" copies its text into the edit buffer and records index 1
  // as editTarget.
  a.st.Cursor = 1;
  static_cast<void>(t.h.frames([&] {
    handleKey(a, "rune", "e");  // editing "b"
    // Empties the copied "b" first; without this Enter would store "bB!".
    handleKey(a, "backspace", "");
    handleKey(a, "rune", "B!");
  }));
  const kivext::ToolResult r =
      kivext::WholeResult(handleTool(a, kivext::RawJSON(GetParam().toolArgs)));
  // Stops here if the tool refused the call, since Enter would then prove nothing about the
  // target.
  ASSERT_FALSE(r.IsError) << r.Content[0].Text;
  static_cast<void>(t.h.frames([&] { handleKey(a, "enter", ""); }));
  EXPECT_EQ(a.st.items(), GetParam().wantItems);
  EXPECT_EQ(a.st.Cursor, GetParam().wantCursor);
  EXPECT_EQ(a.mode, panelMode::kBrowse);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditTarget,
    ::testing::Values(EditTargetCase{"tool_adds",
                                     R"({"action":"add","title":"d"})",
                                     {{"a", false}, {"B!", false}, {"c", false}, {"d", false}},
                                     3},
                      EditTargetCase{"tool_completes_another",
                                     R"({"action":"complete","title":"c"})",
                                     {{"a", false}, {"B!", false}, {"c", true}},
                                     2},
                      EditTargetCase{"tool_edits_another",
                                     R"({"action":"edit","title":"a","new_title":"A"})",
                                     {{"A", false}, {"B!", false}, {"c", false}},
                                     0},
                      EditTargetCase{"tool_removes_one_before",
                                     R"({"action":"remove","title":"a"})",
                                     {{"B!", false}, {"c", false}},
                                     1},
                      EditTargetCase{"tool_removes_one_after",
                                     R"({"action":"remove","title":"c"})",
                                     {{"a", false}, {"B!", false}},
                                     1},
                      EditTargetCase{"tool_removes_the_edited_one",
                                     R"({"action":"remove","title":"b"})",
                                     {{"a", false}, {"c", false}},
                                     1}),
    test::CaseName());

TEST(EditTarget, AListEmptiedByTheToolGetsNothingWritten) {
  test::LoadedHarness t;
  app& a = t.h.a();
  a.st.items() = {{"only", false}};
  static_cast<void>(t.h.frames([&] { handleKey(a, "rune", "e"); }));
  ASSERT_FALSE(handleTool(a, kivext::RawJSON(R"({"action":"remove","title":"only"})")).IsError);
  ASSERT_FALSE(handleTool(a, kivext::RawJSON(R"({"action":"add","title":"new"})")).IsError);
  static_cast<void>(t.h.frames([&] { handleKey(a, "enter", ""); }));
  EXPECT_EQ(a.st.items(), (std::vector<todoItem>{{"new", false}}));
}

}  // namespace
}  // namespace todo
