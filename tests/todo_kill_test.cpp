// A process killed in the middle of saving never leaves a damaged todos.json: the file holds
// either the old or the new list, whole, and the next save clears away what the kill left.
#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "todo_support.hpp"

namespace todo_cross {
namespace {

using namespace std::chrono_literals;

TEST(Kill, SigkillWhileSavingALargeListNeverDamagesTheFile) {
  constexpr std::size_t kItems = 5000;
  constexpr int kRounds = 25;
  constexpr auto kBudget = 20s;  // the rounds stop early on a slow machine

  TempDir tmp;
  std::vector<std::pair<std::string, bool>> items;
  for (std::size_t i = 0; i < kItems; ++i) {
    items.emplace_back("todo number " + std::to_string(i) + " with a longer text <&> \xC3\xA9",
                       false);
  }
  writeFile(tmp / "todos.json", todosFile(items));

  std::string burst;
  for (int k = 0; k < 40; ++k) {
    burst += R"({"type":"panel_key","panel_id":"todos-main","key":"rune","text":"x"})";
    burst += "\n";
  }
  std::mt19937 gen(12345);
  std::uniform_int_distribution<int> delayUs(0, 30000);
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  for (; rounds < kRounds && std::chrono::steady_clock::now() - start < kBudget; ++rounds) {
    auto child = startTodo(hostWithDirs(tmp.path()));
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->SendBytes(burst).ok());
    // Let a few saves go through, then kill in the middle of whatever is running.
    ASSERT_TRUE(child->ReadFrameOf("panel_render", "", 10s).ok());
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(gen)));
    child->Kill(SIGKILL);
    auto status = child->Wait(10s);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 128 + SIGKILL);

    auto got = itemsOf(readFile(tmp / "todos.json"));
    ASSERT_TRUE(got.ok()) << "round " << rounds << ": " << got.error().message;
    ASSERT_EQ(got->size(), kItems) << "round " << rounds;
  }
  EXPECT_GE(rounds, 5);

  // One more save clears away every temporary file a kill left behind.
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendPanelKey("todos-main", "r").ok());
  ASSERT_TRUE(child->ReadFrameOf("panel_render").ok());
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"todos.json"});
}

}  // namespace
}  // namespace todo_cross
