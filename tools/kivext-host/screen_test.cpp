#include "screen.hpp"

#include <gtest/gtest.h>

#include "text_width.hpp"

namespace kivext_host {
namespace {

PanelView longList(std::size_t n, std::size_t cursor) {
  PanelView p{"p", "List", {}, "footer"};
  for (std::size_t i = 0; i < n; ++i) {
    p.lines.push_back((i == cursor ? "› " : "  ") + std::string("item ") + std::to_string(i));
  }
  return p;
}

bool shows(const ScreenImage& img, const std::string& text) {
  for (const auto& row : img.rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ComposeScreenTest, FillsTheScreenExactly) {
  const PanelView panel = longList(3, 0);
  const std::deque<std::string> messages = {"one", "two"};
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
  const auto img = ComposeScreen(st, 30, 60);
  EXPECT_TRUE(shows(img, "frame 99"));
  EXPECT_FALSE(shows(img, "frame 50"));
  EXPECT_TRUE(shows(img, "frames (Ctrl-L hides)"));
}

}  // namespace
}  // namespace kivext_host
