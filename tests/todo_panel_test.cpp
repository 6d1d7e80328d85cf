// The panel, its keys and the todo_manage tool, through the built program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "todo_support.hpp"

namespace todo_cross {
namespace {

using namespace std::chrono_literals;
using Items = std::vector<std::pair<std::string, bool>>;

const std::string M = "\xE2\x80\xBA ";  // the cursor marker
const std::string O = "\xE2\x96\xA1";   // the open box
const std::string D = "\xE2\x9C\x93";   // the done box
const std::string kBrowseFooter =
    "\xE2\x86\x91/\xE2\x86\x93 navigate - x toggle - a add - e edit - d delete - r refresh - "
    "esc close";
const std::string kEditFooter = "type text - enter save - esc cancel - backspace delete";
const std::string kStarterFile =
    "{\n  \"items\": [\n    {\n      \"text\": \"Build something fun\",\n      \"done\": false\n"
    "    }\n  ],\n  \"cursor\": 0\n}";

TEST(TodoCommand, OnAFreshDirectoryWritesTheStarterFileAndOpensThePanel) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp / "new/data"));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendCommand("1", "todo", "").ok());
  auto reply = child->ReadFrame();
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->line,
            "{\"type\":\"command_response\",\"id\":\"1\",\"action\":\"open_panel\",\"open_panel\":"
            "{\"id\":\"todos-main\",\"title\":\"Todos (0/1 done)\",\"lines\":[\"" +
                M + O + " Build something fun\"],\"footer\":\"" + kBrowseFooter + "\"}}");
  EXPECT_EQ(readFile(tmp / "new/data/todos.json"), kStarterFile);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_TRUE(child->SendCommand("2", "todo", "ignored argument").ok());
  auto again = child->ReadFrameOf("command_response", "2");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(viewOf(again->line), viewOf(reply->line));
}

struct Key {
  std::string key;
  std::string text = "";
};

struct KeyRow {
  const char* name;
  Items items;
  std::int64_t cursor;
  std::vector<Key> keys;
  std::vector<std::string> wantLines;  // of the last render
  std::string wantFooter;
  Items wantItems;  // in the file after the last key
};

const Items kABC = {{"a", false}, {"b", true}, {"c", false}};

class KeyRows : public ::testing::TestWithParam<KeyRow> {};

// Each key gets exactly one render, and the file holds the change.
TEST_P(KeyRows, RenderAndSave) {
  const KeyRow& row = GetParam();
  TempDir tmp;
  writeFile(tmp / "todos.json", todosFile(row.items, row.cursor));
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  std::string last;
  for (const Key& k : row.keys) {
    ASSERT_TRUE(child->SendPanelKey("todos-main", k.key, k.text).ok());
    auto f = child->ReadFrame();
    ASSERT_TRUE(f.ok()) << f.error().message;
    ASSERT_EQ(f->type, "panel_render") << f->line;
    last = f->line;
  }
  const View v = viewOf(last);
  EXPECT_EQ(v.lines, row.wantLines);
  EXPECT_EQ(v.footer, row.wantFooter);
  auto items = itemsOf(readFile(tmp / "todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  EXPECT_EQ(*items, row.wantItems);
  EXPECT_TRUE(child->ReadAvailable(50ms).empty());
}

std::vector<std::string> editView(const std::string& label, const std::string& typed) {
  return {"  " + label, "", "  " + typed + "\xE2\x96\x8C", "", "  Enter saves, Esc cancels"};
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyRows,
    ::testing::Values(KeyRow{"up",
                             kABC,
                             1,
                             {{"up"}, {"up"}},
                             {M + O + " a", "  " + D + " b  (done)", "  " + O + " c"},
                             kBrowseFooter,
                             kABC},
                      KeyRow{"down",
                             kABC,
                             1,
                             {{"down"}, {"down"}},
                             {"  " + O + " a", "  " + D + " b  (done)", M + O + " c"},
                             kBrowseFooter,
                             kABC},
                      KeyRow{"x_toggles",
                             kABC,
                             1,
                             {{"rune", "x"}},
                             {"  " + O + " a", M + O + " b", "  " + O + " c"},
                             kBrowseFooter,
                             Items{{"a", false}, {"b", false}, {"c", false}}},
                      KeyRow{"d_deletes",
                             kABC,
                             2,
                             {{"rune", "D"}},
                             {"  " + O + " a", M + D + " b  (done)"},
                             kBrowseFooter,
                             Items{{"a", false}, {"b", true}}},
                      KeyRow{"d_the_only_item",
                             {{"a", false}},
                             0,
                             {{"rune", "d"}},
                             {"  No todos yet.", "", "  Press a to add one."},
                             kBrowseFooter,
                             {}},
                      KeyRow{"r_and_unknown_keys",
                             kABC,
                             0,
                             {{"rune", "r"}, {"enter"}, {"esc"}, {"f5"}},
                             {M + O + " a", "  " + D + " b  (done)", "  " + O + " c"},
                             kBrowseFooter,
                             kABC},
                      KeyRow{"a_then_typing",
                             kABC,
                             0,
                             {{"rune", "A"}, {"rune", "n"}, {"rune", "ew"}},
                             editView("Add todo", "new"),
                             kEditFooter,
                             kABC},
                      KeyRow{"add_enter",
                             kABC,
                             0,
                             {{"rune", "a"}, {"rune", " new "}, {"enter"}},
                             {"  " + O + " a", "  " + D + " b  (done)", "  " + O + " c",
                              M + O + " new"},
                             kBrowseFooter,
                             Items{{"a", false}, {"b", true}, {"c", false}, {"new", false}}},
                      KeyRow{"backspace",
                             kABC,
                             0,
                             {{"rune", "a"}, {"rune", "x\xC3\xA9"}, {"backspace"}},
                             editView("Add todo", "x"),
                             kEditFooter,
                             kABC},
                      KeyRow{"esc_discards",
                             kABC,
                             0,
                             {{"rune", "a"}, {"rune", "zz"}, {"esc"}},
                             {M + O + " a", "  " + D + " b  (done)", "  " + O + " c"},
                             kBrowseFooter,
                             kABC},
                      KeyRow{"e_shows_the_text",
                             kABC,
                             1,
                             {{"rune", "e"}},
                             editView("Edit todo", "b"),
                             kEditFooter,
                             kABC},
                      KeyRow{"edit_enter",
                             kABC,
                             1,
                             {{"rune", "e"}, {"backspace"}, {"rune", "B"}, {"enter"}},
                             {"  " + O + " a", M + D + " B  (done)", "  " + O + " c"},
                             kBrowseFooter,
                             Items{{"a", false}, {"B", true}, {"c", false}}}),
    CaseName());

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
  const std::string before = todosFile(row.items);
  writeFile(tmp / "todos.json", before);
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child
                  ->SendLine(R"({"type":"tool_call","id":"7","name":"todo_manage","args":)" +
                             row.args + "}")
                  .ok());
  auto result = child->ReadFrameOf("tool_result", "7");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(toolResultOf(result->line), std::make_pair(row.wantText, row.wantError));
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
  if (row.wantText != "ok") {
    EXPECT_EQ(readFile(tmp / "todos.json"), before) << "left byte for byte";
  }
}

const Items kTwo = {{"Buy milk", false}, {"Call Bob", true}};

INSTANTIATE_TEST_SUITE_P(
    Table, ToolRows,
    ::testing::Values(
        ToolRow{"no_todos", {}, R"({"action":"list"})", "No todos.", false, {}},
        ToolRow{"listing", kTwo, R"({"action":"list"})", "[ ] Buy milk\n[x] Call Bob", false, kTwo},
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

TEST(ToolRows, InvalidArgumentsNameThePlace) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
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

TEST(Panel, AClosedPanelReopensInEditModeWithTheTypedText) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "a").ok());
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "half").ok());
  // The command does not wait behind the panel's keys: let them be handled first.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(child->ReadFrameOf("panel_render").ok());
  ASSERT_TRUE(child->SendPanelClose("todos-main").ok());
  ASSERT_TRUE(child->SendCommand("1", "todo", "").ok());
  auto reply = child->ReadFrameOf("command_response", "1");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(viewOf(reply->line).lines, editView("Add todo", "half"));
  EXPECT_EQ(viewOf(reply->line).footer, kEditFooter);
}

}  // namespace
}  // namespace todo_cross
