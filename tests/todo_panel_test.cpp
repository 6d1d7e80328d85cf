// The todo command and the panel it opens, through the built program.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "todo_support.hpp"

namespace todo_cross {
namespace {

using namespace std::chrono_literals;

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
  // Looks at the parent "new", not "data", so the mode is checked on a directory made only on the
  // way to the data directory.
  ASSERT_EQ(::stat((tmp / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_TRUE(child->SendCommand("2", "todo", "ignored argument").ok());
  auto again = child->ReadFrameOf("command_response", "2");
  ASSERT_TRUE(again.ok());
  // Whole lines would differ in their id, "1" against "2", so only title, lines and footer are
  // compared.
  EXPECT_EQ(viewOf(again->line), viewOf(reply->line));
}

TEST(Panel, AClosedPanelReopensInEditModeWithTheTypedText) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "a").ok());
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "half").ok());
  // The command does not wait behind the panel's keys: let them be handled first.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(child->ReadFrameOf("panel_render").ok());
  // No enter or esc comes first, so the close alone must neither save nor discard "half".
  ASSERT_TRUE(child->SendPanelClose("todos-main").ok());
  ASSERT_TRUE(child->SendCommand("1", "todo", "").ok());
  auto reply = child->ReadFrameOf("command_response", "1");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(viewOf(reply->line).lines, editView("Add todo", "half"));
  EXPECT_EQ(viewOf(reply->line).footer, kEditFooter);
}

}  // namespace
}  // namespace todo_cross
