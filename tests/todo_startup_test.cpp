// The todo-panel program's life: what it writes at start, how it ends, and what it leaves on
// disk when nothing is asked of it.
#include <string>

#include <gtest/gtest.h>

#include "todo_support.hpp"

namespace todo_cross {
namespace {

using namespace std::chrono_literals;

TEST(Startup, WritesTheFourStartupLinesByteForByte) {
  auto child = ChildExtension::Spawn({kProgram});
  ASSERT_TRUE(child.ok()) << child.error().message;
  for (const std::string& want : startupLines()) {
    auto f = (*child)->ReadFrame();
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(f->line, want);
  }
  EXPECT_TRUE((*child)->ReadAvailable(100ms).empty()) << "nothing before the host speaks";
}

TEST(Startup, ShutdownEndsWithStatusZeroSilentlyAndTouchesNoFile) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp / "data", tmp / "ext"));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendShutdown().ok());
  auto ack = child->ReadFrame();
  ASSERT_TRUE(ack.ok()) << ack.error().message;
  EXPECT_EQ(ack->line, R"({"type":"shutdown_ack"})");
  auto status = child->Wait();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(child->ReadDiagnostic(200ms).ok()) << "nothing on stderr";
  EXPECT_FALSE(exists(tmp / "data"));
  EXPECT_FALSE(exists(tmp / "ext"));
}

TEST(Startup, EndOfInputEndsWithStatusZeroSilently) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp / "data"));
  ASSERT_TRUE(child);
  child->CloseInput();
  auto status = child->Wait();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(child->ReadDiagnostic(200ms).ok());
  EXPECT_TRUE(child->ReadAvailable(50ms).empty());
  EXPECT_FALSE(exists(tmp / "data"));
}

TEST(Startup, AnOverLongLineIsOneUnprefixedErrorLineAndStatusOne) {
  auto child = startTodo(hostWithDirs(""));
  ASSERT_TRUE(child);
  // The program stops reading once the line is too long and ends, so the rest of the write
  // may find the pipe closed.
  static_cast<void>(child->SendLine(std::string(4194304, 'x')));
  auto status = child->Wait(10s);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 1);
  auto line = child->ReadDiagnostic();
  ASSERT_TRUE(line.ok()) << line.error().message;
  EXPECT_FALSE(line->empty());
  EXPECT_NE(line->rfind("[todo-panel]", 0), 0u) << *line;
  EXPECT_FALSE(child->ReadDiagnostic(200ms).ok()) << "exactly one line";
}

// A request read just before the end of input is still carried out: the program waits for
// the tasks already started before it ends.
TEST(Startup, RequestsReadBeforeTheEndAreFinished) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "a").ok());
  for (const char* c : {"l", "a", "s", "t"})
    ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", c).ok());
  ASSERT_TRUE(child->SendPanelKey("todos-main", "enter").ok());
  ASSERT_TRUE(
      child->SendToolCall("t", "todo_manage", kivext::RawJSON(toolArgs("add", "tool"))).ok());
  ASSERT_TRUE(child->SendShutdown().ok());
  auto status = child->Wait(10s);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  auto items = itemsOf(readFile(tmp / "todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  ASSERT_EQ(items->size(), 3u);
  std::vector<std::string> texts;
  for (const auto& item : *items) texts.push_back(item.first);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "last"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "tool"), texts.end());
}

}  // namespace
}  // namespace todo_cross
