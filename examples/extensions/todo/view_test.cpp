#include "view.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace todo {
namespace {

using Lines = std::vector<std::string>;

// Repeated here because view.cpp keeps its own constants in an unnamed namespace. A change of
// wording there has to be made here too.
const std::string kBrowseFooter =
    "\xE2\x86\x91/\xE2\x86\x93 navigate - x toggle - a add - e edit - d delete - r refresh - "
    "esc close";
const std::string kEditFooter = "type text - enter save - esc cancel - backspace delete";
const std::string kMarker = "\xE2\x80\xBA ";     // › and a space
const std::string kOpen = "\xE2\x96\xA1";        // □
const std::string kDone = "\xE2\x9C\x93";        // ✓
const std::string kTextCursor = "\xE2\x96\x8C";  // ▌

struct ViewCase {
  const char* name;
  // An absent list and a present but empty one are different states that must look the same.
  std::optional<std::vector<todoItem>> items;
  std::int64_t cursor;
  std::string mode;
  std::string edit;
  std::string wantTitle;
  Lines wantLines;
  std::string wantFooter;
};

class View : public ::testing::TestWithParam<ViewCase> {};

// Nothing is loaded: the fields are assigned directly, so a row can hold states such as an absent
// list in add mode.
TEST_P(View, ShowsEveryPieceByteForByte) {
  const ViewCase& c = GetParam();
  test::TempDir tmp;
  test::Harness h(test::hostWithDirs(tmp.path()));
  app& a = h.a();
  a.st.Items = c.items;
  a.st.Cursor = c.cursor;
  a.mode = test::modeNamed(c.mode);
  a.edit = c.edit;
  EXPECT_EQ(title(a), c.wantTitle);
  EXPECT_EQ(renderLines(a), c.wantLines);
  EXPECT_EQ(footer(a), c.wantFooter);
}

const std::vector<todoItem> kTwo = {{"first", false}, {"second", true}};

INSTANTIATE_TEST_SUITE_P(
    Table, View,
    ::testing::Values(
        ViewCase{"empty_absent_list",
                 std::nullopt,
                 0,
                 "",
                 "",
                 "Todos (0/0 done)",
                 {"  No todos yet.", "", "  Press a to add one."},
                 kBrowseFooter},
        ViewCase{"empty_present_list",
                 std::vector<todoItem>{},
                 0,
                 "",
                 "",
                 "Todos (0/0 done)",
                 {"  No todos yet.", "", "  Press a to add one."},
                 kBrowseFooter},
        ViewCase{"starter",
                 std::vector<todoItem>{{"Build something fun", false}},
                 0,
                 "",
                 "",
                 "Todos (0/1 done)",
                 {kMarker + kOpen + " Build something fun"},
                 kBrowseFooter},
        ViewCase{"second_done_and_selected",
                 kTwo,
                 1,
                 "",
                 "",
                 "Todos (1/2 done)",
                 {"  " + kOpen + " first", kMarker + kDone + " second  (done)"},
                 kBrowseFooter},
        ViewCase{"texts_unchanged",
                 std::vector<todoItem>{{"a \"<q>\"\nb & c", false}},
                 0,
                 "",
                 "",
                 "Todos (0/1 done)",
                 {kMarker + kOpen + " a \"<q>\"\nb & c"},
                 kBrowseFooter},
        ViewCase{"add_nothing_typed",
                 kTwo,
                 0,
                 "add",
                 "",
                 "Todos (1/2 done)",
                 {"  Add todo", "", "  " + kTextCursor, "", "  Enter saves, Esc cancels"},
                 kEditFooter},
        ViewCase{"add_on_empty_list",
                 std::nullopt,
                 0,
                 "add",
                 "x",
                 "Todos (0/0 done)",
                 {"  Add todo", "", "  x" + kTextCursor, "", "  Enter saves, Esc cancels"},
                 kEditFooter},
        ViewCase{
            "edit_shows_the_typed_text",
            kTwo,
            0,
            "edit",
            "typed \xC3\xA9",
            "Todos (1/2 done)",
            {"  Edit todo", "", "  typed \xC3\xA9" + kTextCursor, "", "  Enter saves, Esc cancels"},
            kEditFooter}),
    test::CaseName());

// Sizes are in bytes, and each symbol takes three in UTF-8. The starter line is 4 for the marker
// and its space, 3 for the box and 20 for the rest, 27 in all; the browse footer has 75 characters
// but 79 bytes because of its two arrows.
TEST(View, PieceSizesAreExact) {
  EXPECT_EQ(kBrowseFooter.size(), 79u);
  EXPECT_EQ(kEditFooter.size(), 54u);
  EXPECT_EQ((kMarker + kOpen + " Build something fun").size(), 27u);
  EXPECT_EQ(("  " + kTextCursor).size(), 5u);
}

TEST(TodoCommand, OpensThePanelOnTheCurrentView) {
  test::LoadedHarness t;
  app& a = t.h.a();
  const kivext::Response plain = handleTodoCommand(a, "");
  ASSERT_TRUE(plain.OpenPanel.has_value());
  EXPECT_EQ(plain.Action, "open_panel");
  EXPECT_EQ(plain.OpenPanel->ID, "todos-main");
  EXPECT_EQ(plain.OpenPanel->Title, "Todos (0/0 done)");
  EXPECT_EQ(plain.OpenPanel->Lines, (Lines{"  No todos yet.", "", "  Press a to add one."}));
  EXPECT_EQ(plain.OpenPanel->Footer, kBrowseFooter);
  // Comparing whole replies shows that the argument is ignored and that the first call changed
  // nothing visible.
  EXPECT_EQ(handleTodoCommand(a, "with some argument"), plain);
}

TEST(TodoCommand, InEditModeOpensTheEditViewAndKeepsTheMode) {
  test::LoadedHarness t;
  app& a = t.h.a();
  a.mode = panelMode::kEdit;
  a.edit = "half typed";
  a.editTarget = 0;
  const kivext::Response r = handleTodoCommand(a, "");
  ASSERT_TRUE(r.OpenPanel.has_value());
  // Index 2 is the typed text: the edit view puts a heading and a blank line before it.
  EXPECT_EQ(r.OpenPanel->Lines[2], "  half typed" + kTextCursor);
  EXPECT_EQ(r.OpenPanel->Footer, kEditFooter);
  EXPECT_EQ(a.mode, panelMode::kEdit);
  EXPECT_EQ(a.edit, "half typed");
}

// The handler returns before it builds a view, so the reply carries the error and no panel.
TEST(TodoCommand, AFailedLoadIsAnErrorReplyWithoutPanel) {
  test::Harness h(test::hostWithDirs(""));
  const kivext::Response r = handleTodoCommand(h.a(), "");
  EXPECT_EQ(r.Action, "noop");
  EXPECT_EQ(r.Error, "load todos: host did not provide extension_dir/data_dir");
  EXPECT_FALSE(r.OpenPanel.has_value());
}

TEST(Rerender, SendsOneRenderOfTheCurrentView) {
  test::LoadedHarness t;
  app& a = t.h.a();
  a.st.items() = kTwo;
  const auto frames = t.h.frames([&] {
    // rerenderLocked expects its caller to hold the app lock. The guard ends with the lambda, so
    // the lock is free again before the frames are examined.
    std::lock_guard<std::mutex> lock(a.mu);
    rerenderLocked(a);
  });
  ASSERT_EQ(frames.size(), 1u);
  // Compares the whole frame, which fixes the member order and shows that symbols are sent as
  // plain UTF-8, not as escapes. The cursor is still 0, so "first" carries the marker.
  EXPECT_EQ(frames[0],
            "{\"type\":\"panel_render\",\"panel_id\":\"todos-main\",\"title\":\"Todos (1/2 done)\","
            "\"lines\":[\"\xE2\x80\xBA \xE2\x96\xA1 first\",\"  \xE2\x9C\x93 second  (done)\"],"
            "\"footer\":\"" +
                kBrowseFooter + "\"}");
}

}  // namespace
}  // namespace todo
