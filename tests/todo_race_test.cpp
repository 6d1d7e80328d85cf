// Keys typed while the model's tool calls change the list, and keys that arrive in a burst.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "todo_support.hpp"

namespace todo_cross {
namespace {

using Items = std::vector<std::pair<std::string, bool>>;

struct RaceRow {
  const char* name;
  std::string toolArgs;
  Items wantItems;
};

class EditRacesTool : public ::testing::TestWithParam<RaceRow> {};

// The user edits "b" while a tool call lands between the typed keys: the typed text goes to
// "b" wherever it now stands, and to no other todo when the tool removed "b".
TEST_P(EditRacesTool, TheTypedTextGoesToTheTodoBeingEdited) {
  TempDir tmp;
  writeFile(tmp / "todos.json", todosFile({{"a", false}, {"b", false}, {"c", false}}, 1));
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "e").ok());
  ASSERT_TRUE(child->ReadFrameOf("panel_render").ok()) << "edit mode has begun";

  ASSERT_TRUE(child->SendPanelKey("todos-main", "backspace").ok());
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "N").ok());
  ASSERT_TRUE(child->SendToolCall("t", "todo_manage", kivext::RawJSON(GetParam().toolArgs)).ok());
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "E").ok());
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "W").ok());
  auto result = child->ReadFrameOf("tool_result", "t");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(toolResultOf(result->line), std::make_pair(std::string("ok"), false));
  int renders = 0;
  for (const OutFrame& f : child->Skipped()) renders += f.type == "panel_render";
  for (; renders < 3; ++renders) ASSERT_TRUE(child->ReadFrameOf("panel_render").ok());
  ASSERT_TRUE(child->SendPanelKey("todos-main", "enter").ok());
  // The last render is the one of "enter": back in browse mode.
  for (;;) {
    auto f = child->ReadFrameOf("panel_render");
    ASSERT_TRUE(f.ok()) << f.error().message;
    if (viewOf(f->line).lines.front() != "  Edit todo") break;
  }

  auto items = itemsOf(readFile(tmp / "todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  EXPECT_EQ(*items, GetParam().wantItems);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditRacesTool,
    ::testing::Values(
        RaceRow{"add",
                toolArgs("add", "d"),
                {{"a", false}, {"NEW", false}, {"c", false}, {"d", false}}},
        RaceRow{"complete_another",
                toolArgs("complete", "c"),
                {{"a", false}, {"NEW", false}, {"c", true}}},
        RaceRow{"remove_one_before", toolArgs("remove", "a"), {{"NEW", false}, {"c", false}}},
        RaceRow{"remove_the_edited_one", toolArgs("remove", "b"), {{"a", false}, {"c", false}}}),
    CaseName());

TEST(Burst, KeysTypedInABurstGiveTheExactText) {
  TempDir tmp;
  writeFile(tmp / "todos.json", todosFile({}));
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  const std::vector<std::string> pieces = {"a",  "B",  " ", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                           "z9", "\"", "<", "\\"};
  std::string want;
  std::string burst = R"({"type":"panel_key","panel_id":"todos-main","key":"rune","text":"a"})";
  burst += "\n";
  for (int i = 0; i < 400; ++i) {
    const std::string& p = pieces[static_cast<std::size_t>(i) % pieces.size()];
    want += p;
    kivext::json::Writer w;
    w.BeginObject();
    w.Key("type");
    w.String("panel_key");
    w.Key("panel_id");
    w.String("todos-main");
    w.Key("key");
    w.String("rune");
    w.Key("text");
    w.String(p);
    w.EndObject();
    burst += w.take() + "\n";
  }
  burst += R"({"type":"panel_key","panel_id":"todos-main","key":"enter"})";
  burst += "\n";
  ASSERT_TRUE(child->SendBytes(burst).ok()) << "every key in one write";
  for (int i = 0; i < 402; ++i) {
    auto f = child->ReadFrame();
    ASSERT_TRUE(f.ok()) << "render " << i << ": " << f.error().message;
    ASSERT_EQ(f->type, "panel_render");
  }
  auto items = itemsOf(readFile(tmp / "todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].first, want);
}

// Each list is read once, so the two overwrite each other's lists; but neither may take away
// the temporary file the other is writing, so every save goes through.
TEST(TwoInstances, OnOneDirectoryEverySaveSucceeds) {
  TempDir tmp;
  const TwoInstanceAdds got = addFromTwoInstances(tmp.path(), 300);
  EXPECT_EQ(got.answered, 600);
  EXPECT_EQ(got.failed, 0) << "first failure: " << got.firstFailure;
  auto items = itemsOf(readFile(tmp / "todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"todos.json"});
}

}  // namespace
}  // namespace todo_cross
