/*
 * Checks how a panel is drawn as a box and how far a long list is scrolled. Some tests compare
 * whole rows, others the width in terminal columns, because borders and wide characters take more
 * bytes than columns. CursorLine and ScrollTop are tested on plain lines and numbers, apart from
 * the drawing.
 */
#include "panel_box.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "text_width.hpp"

namespace kivext_host {
namespace {

// Of the 24 columns, the borders and a blank inside each take 4, leaving 20 for text. The second
// line fills 16 of them, as 日 and 本 take two each, so 4 blanks of padding follow.
TEST(DrawPanelBoxTest, DrawsTitleLinesAndFooterAtTheGivenWidth) {
  const PanelView panel{"p", "Todos (1/2 done)", {"  □ Build", "› ✓ 日本  (done)"}, "esc close"};
  const std::vector<std::string> want = {
      "┌─ Todos (1/2 done) ───┐", "│   □ Build            │", "│ › ✓ 日本  (done)     │",
      "├──────────────────────┤", "│ esc close            │", "└──────────────────────┘",
  };
  EXPECT_EQ(DrawPanelBox(panel, 24), want);
}

struct BoxCase {
  const char* name;
  PanelView panel;
  std::size_t width;
};

// Names the row in test output.
void PrintTo(const BoxCase& row, std::ostream* os) {
  *os << row.name;
}

class BoxWidthTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxWidthTest, EveryRowIsExactlyTheWidth) {
  const auto& c = GetParam();
  for (const auto& row : DrawPanelBox(c.panel, c.width)) {
    EXPECT_EQ(DisplayWidth(row), c.width) << row;
  }
}

// Rows that strain the width: text longer than the box, two-column characters in an odd width, and
// control characters that would break the row if written as they are. The last uses 8, the
// smallest width DrawPanelBox allows.
INSTANTIATE_TEST_SUITE_P(
    Table, BoxWidthTest,
    ::testing::Values(
        BoxCase{"long_title", {"p", std::string(200, 'T'), {"x"}, "f"}, 30},
        BoxCase{"long_wide_line", {"p", "t", {std::string(40, 'a') + "日本語日本語"}, ""}, 44},
        BoxCase{"wide_title_odd_width", {"p", "日本語日本語日本語", {"› □ a"}, "f"}, 17},
        BoxCase{"control_characters", {"p", "a\tb", {"line\nfeed\x1b[31m"}, "x\ry"}, 20},
        BoxCase{"no_title_no_footer", {"p", "", {"a", "b"}, ""}, 12},
        BoxCase{"narrower_than_minimum", {"p", "title", {"text"}, "foot"}, 8}),
    [](const auto& row) { return std::string(row.param.name); });

// A bidirectional override in a line would show the rest of the row reversed, the box's
// right edge with it: it is drawn as a picture, a column wide.
TEST(DrawPanelBoxTest, DrawsBidiControlsAsPictures) {
  // The empty footer leaves out the rule and the footer row, so two lines make four rows in all.
  const PanelView panel{"p", "\u2067t", {"file: \u202etxt.exe", "\u202a\u2066x\u2069\u202c"}, ""};
  const std::vector<std::string> want = {
      "┌─ \uFFFDt ─────────────────┐",
      "│ file: \uFFFDtxt.exe       │",
      "│ \uFFFD\uFFFDx\uFFFD\uFFFD                │",
      "└──────────────────────┘",
  };
  EXPECT_EQ(DrawPanelBox(panel, 24), want);
}

TEST(DrawPanelBoxTest, ShowsWhichLinesAreInViewWhenScrolled) {
  PanelView panel{"p", "List", {}, ""};
  for (int i = 0; i < 10; ++i) panel.lines.push_back("item " + std::to_string(i));
  // Three lines from index 4 on are items 4, 5 and 6, which the title counts from one as 5-7. Two
  // borders bring the box to 5 rows.
  const auto rows = DrawPanelBox(panel, 40, 3, 4);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NE(rows[0].find("lines 5-7 of 10"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("item 4"), std::string::npos);
  EXPECT_NE(rows[3].find("item 6"), std::string::npos);
}

TEST(CursorLineTest, FindsTheMarkedLine) {
  EXPECT_EQ(CursorLine({"  □ a", "› □ b", "  □ c"}), 1u);
  // The edit cursor "▌" is no list marker; EditCursorLine looks for it.
  EXPECT_EQ(CursorLine({"  Add todo", "", "  ▌"}), std::nullopt);
  EXPECT_EQ(CursorLine({}), std::nullopt);
}

// previous is the top before the call, top the one expected from it.
struct ScrollCase {
  const char* name;
  std::size_t count, rows;
  std::optional<std::size_t> cursor;
  std::size_t previous, top;
};

// Names the row in test output.
void PrintTo(const ScrollCase& row, std::ostream* os) {
  *os << row.name;
}

class ScrollTopTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollTopTest, KeepsTheCursorInView) {
  const auto& c = GetParam();
  EXPECT_EQ(ScrollTop(c.count, c.rows, c.cursor, c.previous), c.top);
}

// With 5 rows, a cursor below the view becomes the last line shown: 12 - 5 + 1 = 8. One above it
// becomes the first, here 2. When the list shrinks to 8 lines, the top falls back from 10 to 8 - 5
// = 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ScrollTopTest,
    ::testing::Values(ScrollCase{"all_fit", 5, 10, 4, 3, 0},
                      ScrollCase{"cursor_in_view_keeps_top", 20, 5, 6, 4, 4},
                      ScrollCase{"cursor_below_scrolls_down", 20, 5, 12, 0, 8},
                      ScrollCase{"cursor_above_scrolls_up", 20, 5, 2, 10, 2},
                      ScrollCase{"last_line", 20, 5, 19, 0, 15},
                      ScrollCase{"list_shrank_no_empty_rows", 8, 5, std::nullopt, 10, 3},
                      ScrollCase{"no_cursor_keeps_top", 20, 5, std::nullopt, 7, 7},
                      ScrollCase{"no_room", 20, 0, 3, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext_host
