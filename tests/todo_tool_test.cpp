// Each result of the todo_manage tool, through the built program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "todo_support.hpp"

namespace todo_cross {
namespace {

using namespace std::chrono_literals;

struct ToolRow {
  const char* name;
  Items items;
  std::string args;
  std::string wantText;
  bool wantError;
  Items wantItems;  // the file afterwards
};

class ToolRows : public ::testing::TestWithParam<ToolRow> {};

// A change is saved and rendered before its result; nothing else writes or renders.
TEST_P(ToolRows, ResultSaveAndRender) {
  const ToolRow& row = GetParam();
  TempDir tmp;
  // Kept so that the end of the test can compare the file with the exact bytes it started from.
  const std::string before = todosFile(row.items);
  writeFile(tmp / "todos.json", before);
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  // The line is put together as text, so a row can send args that are not an object, such as null.
  ASSERT_TRUE(child
                  ->SendLine(R"({"type":"tool_call","id":"7","name":"todo_manage","args":)" +
                             row.args + "}")
                  .ok());
  auto result = child->ReadFrameOf("tool_result", "7");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(toolResultOf(result->line), std::make_pair(row.wantText, row.wantError));
  // These are the frames passed over while looking for the result, so a render in here was sent
  // ahead of it.
  const auto before_result = child->Skipped();
  if (row.wantText == "ok") {
    ASSERT_EQ(before_result.size(), 1u) << "one render, before the result";
    EXPECT_EQ(before_result[0].type, "panel_render");
  } else {
    EXPECT_TRUE(before_result.empty());
  }
  auto items = itemsOf(readFile(tmp / "todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  EXPECT_EQ(*items, row.wantItems);
  // Equal items alone would not show a needless rewrite, since a file saved again with other
  // spacing parses to the same list. The byte comparison does.
  if (row.wantText != "ok") {
    EXPECT_EQ(readFile(tmp / "todos.json"), before) << "left byte for byte";
  }
}

const Items kTwo = {{"Buy milk", false}, {"Call Bob", true}};

// A list whose listing is several pieces of the frame long, with texts to escape and
// sequences that pieces may cut.
Items longList() {
  Items items;
  for (int i = 0; i < 4000; ++i) {
    // Every third item is done, starting with the first: 0, 3, 6 and so on. The titles mix quotes,
    // angle brackets and an ampersand with characters of two and three UTF-8 bytes.
    items.push_back(
        {"todo <" + std::to_string(i) + "> & \"caf\u00e9\" \u2713 \u2028 end", i % 3 == 0});
  }
  return items;
}

std::string listingOf(const Items& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += '\n';
    out += item.second ? "[x] " : "[ ] ";
    out += item.first;
  }
  return out;
}

// The rows also fix how input is read: " Walk " is stored trimmed, a title of blanks counts as
// missing, and "BUY MILK" finds "Buy milk". Action names do keep their case, so "LIST" is
// unsupported. Editing "Call Bob" leaves its done mark set.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolRows,
    ::testing::Values(
        ToolRow{"no_todos", {}, R"({"action":"list"})", "No todos.", false, {}},
        ToolRow{"listing", kTwo, R"({"action":"list"})", "[ ] Buy milk\n[x] Call Bob", false, kTwo},
        ToolRow{"listing_of_many_pieces", longList(), R"({"action":"list"})", listingOf(longList()),
                false, longList()},
        ToolRow{"add", kTwo, R"({"action":"add","title":" Walk "})", "ok", false,
                Items{{"Buy milk", false}, {"Call Bob", true}, {"Walk", false}}},
        ToolRow{"add_without_title", kTwo, R"({"action":"add","title":"  "})",
                "title is required for add", true, kTwo},
        ToolRow{"complete", kTwo, R"({"action":"complete","title":"BUY MILK"})", "ok", false,
                Items{{"Buy milk", true}, {"Call Bob", true}}},
        ToolRow{"not_found", kTwo, R"({"action":"remove","title":"Nope"})", "todo not found: Nope",
                true, kTwo},
        ToolRow{"edit", kTwo, R"({"action":"edit","title":"call bob","new_title":"Call Al"})", "ok",
                false, Items{{"Buy milk", false}, {"Call Al", true}}},
        ToolRow{"edit_without_new_title", kTwo, R"({"action":"edit","title":"call bob"})",
                "new_title is required for edit", true, kTwo},
        ToolRow{"remove", kTwo, R"({"action":"remove","title":"Buy milk"})", "ok", false,
                Items{{"Call Bob", true}}},
        ToolRow{"action_required", kTwo, "null", "action is required", true, kTwo},
        ToolRow{"unsupported", kTwo, R"({"action":"LIST"})", "unsupported action: LIST", true,
                kTwo}),
    CaseName());

// Args of the wrong shape are refused before the action is looked at. A null differs: the table
// above expects "action is required" for it.
TEST(ToolRows, InvalidArgumentsNameThePlace) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  // The first two are the wrong kind of value as a whole; the third is an object whose title has
  // the wrong type.
  for (const char* args : {R"("list")", "[1]", R"({"action":"add","title":5})"}) {
    ASSERT_TRUE(
        child
            ->SendLine(std::string(R"({"type":"tool_call","id":"x","name":"todo_manage","args":)") +
                       args + "}")
            .ok());
    auto result = child->ReadFrameOf("tool_result", "x");
    ASSERT_TRUE(result.ok());
    auto [text, isError] = toolResultOf(result->line);
    EXPECT_TRUE(isError);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // and the rest of the message stays free.
    EXPECT_EQ(text.rfind("invalid args: ", 0), 0u) << text;
  }
  // No args key at all: the raw value is absent.
  ASSERT_TRUE(child->SendLine(R"({"type":"tool_call","id":"y","name":"todo_manage"})").ok());
  auto result = child->ReadFrameOf("tool_result", "y");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(toolResultOf(result->line).first.rfind("invalid args: ", 0), 0u);
}

TEST(ToolRows, InEditModeAChangeSendsNoRenderAndTheNextKeyShowsIt) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "a").ok());
  // The render caused by the key has to be read here, or it would be among the skipped frames
  // below and fail the check for none.
  ASSERT_TRUE(child->ReadFrameOf("panel_render").ok());
  ASSERT_TRUE(child->SendToolCall("1", "todo_manage", kivext::RawJSON(toolArgs("add", "x"))).ok());
  auto result = child->ReadFrameOf("tool_result", "1");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(toolResultOf(result->line), std::make_pair(std::string("ok"), false));
  EXPECT_TRUE(child->Skipped().empty()) << "no render while the user types";
  ASSERT_TRUE(child->SendPanelKey("todos-main", "esc").ok());
  auto render = child->ReadFrameOf("panel_render");
  ASSERT_TRUE(render.ok());
  EXPECT_EQ(viewOf(render->line).lines,
            (std::vector<std::string>{"  " + O + " Build something fun", M + O + " x"}));
}

}  // namespace
}  // namespace todo_cross
