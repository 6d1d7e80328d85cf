/*
 * Lays out hand-made states with ComposeScreen and checks the rows, the cursor and the scroll
 * offsets written back. Some tests pass one ScreenState through several calls, where each call
 * starts from the offsets the last one left. The state holds plain pointers to the panel, messages
 * and log, so these have to outlive the calls, and a change to them is seen without setting the
 * pointer again.
 */
#include "screen.hpp"

#include <gtest/gtest.h>

#include "text_width.hpp"

namespace kivext_host {
namespace {

// Marks line number cursor with "› ", the sign the panel scrolls to; a cursor of n or more marks
// none.
PanelView longList(std::size_t n, std::size_t cursor) {
  PanelView p{"p", "List", {}, "footer"};
  for (std::size_t i = 0; i < n; ++i) {
    p.lines.push_back((i == cursor ? "› " : "  ") + std::string("item ") + std::to_string(i));
  }
  return p;
}

// Looks within single rows, so text broken across two rows is not found, and "item 4" would also
// match "item 40".
bool shows(const ScreenImage& img, const std::string& text) {
  for (const auto& row : img.rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ComposeScreenTest, FillsTheScreenExactly) {
  const PanelView panel = longList(3, 0);
  const std::deque<std::string> messages = {"one", "two"};
  // 4 rows and 10 columns are the least ComposeScreen lays out; a smaller size is raised to these,
  // and the row count would no longer equal what was asked for.
  for (std::size_t rows : {4u, 10u, 30u}) {
    for (std::size_t cols : {10u, 40u, 100u}) {
      ScreenState st;
      st.header = "header";
      st.panel = &panel;
      st.messages = &messages;
      const auto img = ComposeScreen(st, rows, cols);
      ASSERT_EQ(img.rows.size(), rows);
      for (const auto& row : img.rows) EXPECT_LE(DisplayWidth(row), cols) << row;
    }
  }
}

TEST(ComposeScreenTest, ScrollsTheListToKeepTheCursorLineInView) {
  ScreenState st;
  PanelView panel = longList(50, 40);
  st.panel = &panel;
  // Of the 18 rows between header and prompt the messages keep 6, so the panel's box gets 12, far
  // too few for 50 lines.
  auto img = ComposeScreen(st, 20, 60);
  EXPECT_TRUE(shows(img, "› item 40"));
  EXPECT_FALSE(shows(img, "item 0 "));
  EXPECT_GT(st.panelTop, 0u);

  // Moving the cursor back up within view keeps the list where it is.
  const std::size_t top = st.panelTop;
  panel = longList(50, 39);
  ComposeScreen(st, 20, 60);
  EXPECT_EQ(st.panelTop, top);

  panel = longList(50, 2);
  img = ComposeScreen(st, 20, 60);
  EXPECT_TRUE(shows(img, "› item 2"));
  EXPECT_EQ(st.panelTop, 2u);
}

TEST(ComposeScreenTest, ThePromptKeepsTheCursorAtTheEndOfWhatIsTyped) {
  ScreenState st;
  st.prompt = "/todo 日本";
  st.promptFocus = true;
  auto img = ComposeScreen(st, 10, 40);
  EXPECT_EQ(img.cursorRow, 9u);
  EXPECT_EQ(img.cursorCol, 2u + 10u);
  EXPECT_TRUE(img.showCursor);

  st.prompt = std::string(100, 'x') + "END";
  img = ComposeScreen(st, 10, 40);
  EXPECT_NE(img.rows.back().find("END"), std::string::npos) << "the end of a long input shows";
  EXPECT_LT(img.cursorCol, 40u);
}

TEST(ComposeScreenTest, TheFrameLogShowsItsNewestLines) {
  ScreenState st;
  std::deque<std::string> log;
  for (int i = 0; i < 100; ++i) log.push_back("frame " + std::to_string(i));
  st.log = &log;
  // With 30 rows the messages keep 9 of 28 and the log's rule takes one, which leaves 18 rows for
  // frames.
  const auto img = ComposeScreen(st, 30, 60);
  EXPECT_TRUE(shows(img, "frame 99"));
  EXPECT_FALSE(shows(img, "frame 50"));
  EXPECT_TRUE(shows(img, "frames (Ctrl-L hides"));
}

// The full stop ends the number, so a search for "message 12." does not match message 128.
std::deque<std::string> numbered(const std::string& what, int n) {
  std::deque<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(what + " " + std::to_string(i) + ".");
  return out;
}

TEST(ComposeScreenTest, MessagesTakeTheRowsThePanelLeaves) {
  const auto messages = numbered("message", 200);
  PanelView small = longList(2, 0);
  ScreenState st;
  st.messages = &messages;
  st.panel = &small;
  auto img = ComposeScreen(st, 80, 300);
  // The header, a box of 6 rows and the prompt leave 72 rows for the newest messages.
  EXPECT_EQ(img.messageRows, 72u);
  EXPECT_TRUE(shows(img, "message 199."));
  // Each message fits one row at 300 columns, so 72 rows reach from 199 back to 128.
  EXPECT_TRUE(shows(img, "message 128."));
  EXPECT_FALSE(shows(img, "message 127."));

  st.panel = nullptr;
  st.idleLines = {"idle"};
  img = ComposeScreen(st, 80, 300);
  // A single idle line takes 1 of the 78 rows between header and prompt.
  EXPECT_EQ(img.messageRows, 77u);
}

TEST(ComposeScreenTest, MessagesScrollBackToTheOldestAndSaySoBelow) {
  const auto messages = numbered("message", 200);
  ScreenState st;
  st.messages = &messages;
  st.messageScroll = 100000;  // past the oldest: clamped
  auto img = ComposeScreen(st, 20, 60);
  EXPECT_TRUE(shows(img, "message 0."));
  EXPECT_FALSE(shows(img, "message 199."));
  EXPECT_TRUE(shows(img, "more rows below (PgDn)"));
  // The notice takes the last of the 18 message rows, so 17 show messages and the offset is
  // clamped to 183.
  EXPECT_EQ(st.messageScroll, 200u - (img.messageRows - 1));

  st.messageScroll = 0;
  img = ComposeScreen(st, 20, 60);
  EXPECT_TRUE(shows(img, "message 199."));
  EXPECT_FALSE(shows(img, "more rows below"));
}

// The log's lines that are no frames (a frame's line starts with its time stamp and folds:
// log_view_test.cpp) wrap as the messages do.
TEST(ComposeScreenTest, LongMessagesAndFramesAreWrappedWhole) {
  // Each is two rows of 40 columns exactly, so the ends are not broken across rows.
  const std::deque<std::string> messages = {"tool -> " + std::string(68, 'm') + "MEND"};
  // 2 + 74 + 4 makes 80 columns, as 8 + 68 + 4 does above. Another length could split an end mark
  // over two rows, where shows would miss it.
  const std::deque<std::string> log = {"< " + std::string(74, 'f') + "FEND", "> short"};
  ScreenState st;
  st.messages = &messages;
  st.log = &log;
  const auto img = ComposeScreen(st, 30, 40);
  EXPECT_TRUE(shows(img, "MEND"));
  EXPECT_TRUE(shows(img, "FEND"));
  EXPECT_TRUE(shows(img, "< ffff"));
  EXPECT_FALSE(shows(img, "…")) << "nothing is cut";
}

TEST(ComposeScreenTest, AScrolledPanelStaysWhereTheUserPutItUntilTheNextRender) {
  PanelView panel;
  panel.title = "Long";
  for (int i = 1; i <= 500; ++i) panel.lines.push_back("line " + std::to_string(i) + ".");
  ScreenState st;
  st.panel = &panel;
  st.followFocus = false;
  st.panelTop = 100000;  // End: clamped to the last page
  auto img = ComposeScreen(st, 24, 80);
  EXPECT_TRUE(shows(img, "line 500."));
  EXPECT_TRUE(shows(img, "of 500, PgUp/PgDn"));
  // The last page starts a body's height before the end; the height is read from the image because
  // it depends on the box.
  EXPECT_EQ(st.panelTop, 500u - img.panelBodyRows);

  // A marked line elsewhere is brought into view only when following again.
  panel.lines[3] = "› line 4.";
  st.panelTop = 200;
  ComposeScreen(st, 24, 80);
  EXPECT_EQ(st.panelTop, 200u);
  st.followFocus = true;
  img = ComposeScreen(st, 24, 80);
  EXPECT_TRUE(shows(img, "› line 4."));
}

TEST(ComposeScreenTest, TheEditCursorShowsOnASmallScreenAndInALongLine) {
  const PanelView edit{
      "todos-main",
      "Todos (0/1 done)",
      {"  Add todo", "", "  " + std::string(120, 'w') + "TYPED▌", "", "  Enter saves, Esc cancels"},
      "type text - enter save - esc cancel - backspace delete"};
  ScreenState st;
  st.panel = &edit;
  // At 9 rows the box gets 5, fewer than the panel's lines and frame need, and the input line is
  // 128 columns wide, so it has to be scrolled to and cut around its cursor.
  const auto img = ComposeScreen(st, 9, 80);
  EXPECT_TRUE(shows(img, "TYPED▌")) << "the input line, not the header or footer";
  for (const auto& row : img.rows) EXPECT_LE(DisplayWidth(row), 80u) << row;
}

TEST(ComposeScreenTest, ThePromptScrollsToAMovedCursor) {
  ScreenState st;
  st.prompt = "START" + std::string(100, 'x') + "END";
  st.promptCursor = 2;
  auto img = ComposeScreen(st, 10, 40);
  EXPECT_NE(img.rows.back().find("START"), std::string::npos);
  EXPECT_EQ(img.cursorCol, 2u + 2u);
  // The mark leaves 38 columns for the text, so a cursor at 60 pushes the start out of view.
  st.promptCursor = 60;
  img = ComposeScreen(st, 10, 40);
  EXPECT_EQ(img.rows.back().find("START"), std::string::npos);
  EXPECT_LT(img.cursorCol, 40u);
}

}  // namespace
}  // namespace kivext_host
