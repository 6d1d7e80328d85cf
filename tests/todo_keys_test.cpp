// Each row of the key tables, through the built program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "todo_support.hpp"

namespace todo_cross {
namespace {

using namespace std::chrono_literals;

struct Key {
  std::string key;
  // Stays empty for named keys, so {"up"} is a complete entry. A "rune" entry carries its
  // characters here, and may carry several at once, as "ew" does.
  std::string text = "";
};

// Rows fill this aggregate by position, so reordering or inserting a field means changing every
// row of the table.
struct KeyRow {
  const char* name;
  Items items;
  // Zero-based index into items: with kABC, 1 starts on "b".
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
  // Has to be on disk before the program loads its list, or the row would run against the starter
  // item instead.
  writeFile(tmp / "todos.json", todosFile(row.items, row.cursor));
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  std::string last;
  for (const Key& k : row.keys) {
    // Only one key is in flight at a time, so a key that yields no render fails here, at that key,
    // and not at a later comparison.
    ASSERT_TRUE(child->SendPanelKey("todos-main", k.key, k.text).ok());
    auto f = child->ReadFrame();
    ASSERT_TRUE(f.ok()) << f.error().message;
    ASSERT_EQ(f->type, "panel_render") << f->line;
    last = f->line;
  }
  // A row needs at least one key: with none, last stays empty and does not parse as a frame.
  const View v = viewOf(last);
  EXPECT_EQ(v.lines, row.wantLines);
  EXPECT_EQ(v.footer, row.wantFooter);
  // Read without any wait, so this also requires the save to be complete before the render is
  // written.
  auto items = itemsOf(readFile(tmp / "todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  EXPECT_EQ(*items, row.wantItems);
  // A key answered with two renders would shift the later reads by one and leave a frame over,
  // which shows up here.
  EXPECT_TRUE(child->ReadAvailable(50ms).empty());
}

// The cursor stops at the ends: two "up" keys from 1 give 0 and then 0 again. Deleting the last
// item, at 2, moves the cursor to 1. Adding trims the text, so " new " is stored as "new", and
// puts the cursor on the new item. Backspace removes a whole character: "x\xC3\xA9" loses both
// bytes of its last one and leaves "x". Editing "b" into "B" keeps its done flag. Rows that end in
// edit mode expect kABC in the file, because typed text is saved only on enter.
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

}  // namespace
}  // namespace todo_cross
