// kivext-host in a real terminal: tmux runs it full-screen with the todo extension, the test
// types as a user would and reads the screen back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "host_process.hpp"
#include "host_tmux.hpp"

#if defined(KIVEXT_HOST) && defined(KIVEXT_TODO_PANEL)

namespace {

namespace fs = std::filesystem;
using host_tests::ReadFile;
using host_tests::RunProcess;
using host_tests::TempDir;
using host_tests::Tmux;

TEST(TerminalTest, TodoPanelTypedIntoLikeAUser) {
  if (!Tmux::Available()) {
    GTEST_SKIP() << "tmux is not installed; the real-terminal test needs it";
  }
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path exitFile = tmp.path() / "exit-status";
  ::setenv("LANG", "C.UTF-8", 1);
  Tmux tmux;
  const std::string command = "LANG=C.UTF-8 " + host_tests::Quoted(KIVEXT_HOST) + " --data-dir " +
                              host_tests::Quoted(data.string()) + " --run /todo -- " +
                              host_tests::Quoted(KIVEXT_TODO_PANEL) + "; echo $? > " +
                              host_tests::Quoted(exitFile.string()) + "; sleep 600";
  auto started = tmux.start(command, 100, 30);
  ASSERT_EQ(started.status, 0) << started.err;

  // --run opened the panel, which has the focus.
  tmux.waitFor("Todos (0/1 done)");
  tmux.keys("a");
  tmux.waitFor("Add todo");
  tmux.type("Buy milk 日本");
  tmux.waitFor("Buy milk 日本▌");
  tmux.keys("Enter");
  tmux.waitFor("Todos (0/2 done)");
  tmux.keys("x");
  std::string s = tmux.waitFor("Todos (1/2 done)");

  // The row is exactly 100 columns: the wide characters take two each and the border lines up.
  const std::string row = "│ › ✓ Buy milk 日本  (done)" + std::string(71, ' ') + " │";
  EXPECT_NE(s.find(row + "\n"), std::string::npos) << s;
  EXPECT_NE(s.find("┌─ Todos (1/2 done) "), std::string::npos) << s;

  // The tool from the prompt, as the model would call it.
  tmux.keys("Tab");
  tmux.type(R"(:tool todo_manage {"action":"list"})");
  tmux.keys("Enter");
  tmux.waitFor("[x] Buy milk 日本");

  // Back in the panel, an Esc the extension makes no use of closes it.
  tmux.keys("Tab");
  tmux.keys("Escape");
  tmux.waitFor("No panel is open");

  // Ctrl-C shuts the extension down; the normal screen comes back.
  tmux.keys("C-c");
  // The shell creates the file before it writes the status: wait for the whole line.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string status;
  while ((status.empty() || status.back() != '\n') && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = ReadFile(exitFile);
  }
  EXPECT_EQ(status, "0\n") << tmux.screen();
  s = tmux.waitFor("kivext-host: the extension exited with status 0");
  EXPECT_EQ(s.find("Todos ("), std::string::npos) << "the alternate screen is gone\n" << s;

  const std::string todos = ReadFile(data / "todos.json");
  EXPECT_NE(todos.find("\"text\": \"Buy milk 日本\",\n      \"done\": true"), std::string::npos)
      << todos;
}

}  // namespace

#else
TEST(TerminalTest, NeedsTheBuiltPrograms) {
  GTEST_SKIP() << "kivext-host or todo-panel is not part of this build";
}
#endif
