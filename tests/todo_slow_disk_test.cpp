// todo-panel on a slow disk, where every flush takes 300 ms: adds piped in right before the
// end of input all finish, because the program's end waits for the requests it has read while
// their saves keep finishing (several seconds in all, but never 2 s without one finishing).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "todo_support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace todo_cross;

constexpr int kAdds = 5;

std::string title(int i) {
  return "slow todo " + std::to_string(i);
}

// Returns the tool_call lines of the adds, ids "1" to "5", as one burst of input.
std::string addBurst() {
  std::string burst;
  for (int i = 1; i <= kAdds; ++i)
    burst += todoToolCallLine(std::to_string(i), toolArgs("add", title(i)));
  return burst;
}

TEST(TodoSlowDisk, AddsReadBeforeTheEndOfInputAreEachAnsweredOnceAndSaved) {
  TempDir dir;
  const std::string file = dir.path() + "/todos.json";
  writeFile(file, todosFile({}));  // an empty list, so that the file holds only the adds

  auto spawned = ChildExtension::Spawn({KIVEXT_TODO_SLOW_DISK});
  ASSERT_TRUE(spawned.ok()) << spawned.error().message;
  ChildExtension& child = **spawned;
  for (const std::string& want : startupLines()) {
    auto f = child.ReadFrame(30s);
    ASSERT_TRUE(f.ok()) << f.error().message;
    ASSERT_EQ(f->line, want);
  }
  ASSERT_TRUE(child.SendHelloAck(hostWithDirs(dir.path())).ok());
  ASSERT_TRUE(child.SendBytes(addBurst()).ok());
  child.CloseInput();

  // Everything the program writes until its output ends. The saves take about 3 s together;
  // the bound per line only keeps a lost answer from hanging the test.
  std::map<std::string, int> answers;
  for (;;) {
    auto f = child.ReadFrame(60s);
    if (!f.ok()) {
      EXPECT_EQ(f.error().code, kivext::ErrorCode::kEndOfInput) << f.error().message;
      break;
    }
    if (f->type != "tool_result") continue;
    ++answers[f->id];
    auto [text, isError] = toolResultOf(f->line);
    EXPECT_FALSE(isError) << f->line;
  }
  std::map<std::string, int> once;
  for (int i = 1; i <= kAdds; ++i) once[std::to_string(i)] = 1;
  EXPECT_EQ(answers, once) << "every add answered exactly once";

  auto status = child.Wait(30s);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
  auto diagnostic = child.ReadDiagnostic(200ms);
  EXPECT_FALSE(diagnostic.ok()) << "nothing abandoned, nothing said: " << *diagnostic;

  auto items = itemsOf(readFile(file));
  ASSERT_TRUE(items.ok()) << items.error().message;
  // The adds run on tasks of their own, so they may take the app lock in any order.
  std::sort(items->begin(), items->end());
  Items want;
  for (int i = 1; i <= kAdds; ++i) want.emplace_back(title(i), false);
  EXPECT_EQ(*items, want);
}

}  // namespace
