// A flood of pipelined requests followed at once by the end of input: every request read
// before the end is answered before todo-panel exits, however long the saves take together
// (each add and remove is saved to disk, so this takes minutes: CTest label "long").
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include <cstdio>

#include "../todo_support.hpp"

namespace todo_cross {
namespace {

using namespace std::chrono_literals;

TEST(FloodThenEnd, EveryPipelinedAddAndRemoveIsAnswered) {
  constexpr int kRequests = 20000;
  TempDir tmp;
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);

  // Written as fast as the pipe takes them, then the input closes at once; the harness reads
  // the answers meanwhile, so neither side waits on a full pipe.
  std::string lines;
  for (int i = 0; i < kRequests; ++i) {
    const std::string title = "t" + std::to_string(i / 2);
    const std::string action = i % 2 == 0 ? "add" : "remove";
    lines += R"({"type":"tool_call","id":")" + std::to_string(i) +
             R"(","name":"todo_manage","args":{"action":")" + action + R"(","title":")" + title +
             "\"}}\n";
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(child->SendBytes(lines).ok());
  child->CloseInput();

  std::set<std::string> answered;
  for (;;) {
    // Generous: a loaded machine with a slow disk may take a while for one save.
    auto f = child->ReadFrameOf("tool_result", "", 120s);
    if (!f.ok()) break;
    EXPECT_TRUE(answered.insert(f->id).second) << "answered twice: " << f->id;
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
  std::printf("figures: %zu of %d pipelined requests answered after the end of input, in %.1f s\n",
              answered.size(), kRequests,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  auto status = child->Wait(120s);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
  auto diag = child->ReadDiagnostic(100ms);
  EXPECT_FALSE(diag.ok()) << "nothing abandoned, nothing on stderr: " << *diag;
}

}  // namespace
}  // namespace todo_cross
