// kivext-host full-screen in tmux, driven as a user would drive it: pastes, help, scrolling.
// Every case starts the todo extension on a todos.json of its own and checks both the screen
// and what the extension saved.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host_process.hpp"
#include "host_tmux.hpp"
#include "todo_support.hpp"

#if defined(KIVEXT_HOST) && defined(KIVEXT_TODO_PANEL)

namespace {

namespace fs = std::filesystem;
using host_tests::Quoted;
using host_tests::Tmux;
using Items = std::vector<std::pair<std::string, bool>>;

class HostScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::Available())
      GTEST_SKIP() << "tmux is not installed; the real-terminal tests need it";
  }

  // Starts the host on the todo extension with the panel open, on a todos.json of items.
  void start(const Items& items, int cols, int rows) {
    fs::create_directories(data());
    todo_cross::writeFile(data() / "todos.json", todo_cross::todosFile(items));
    startHost("--run /todo -- " + Quoted(KIVEXT_TODO_PANEL), cols, rows);
  }

  // Starts the host with the rest of its command line.
  void startHost(const std::string& rest, int cols, int rows) {
    fs::create_directories(data());
    const std::string command = "LANG=C.UTF-8 TERM=screen " + Quoted(KIVEXT_HOST) + " --data-dir " +
                                Quoted(data().string()) + " " + rest + "; sleep 600";
    auto started = tmux.start(command, cols, rows);
    ASSERT_EQ(started.status, 0) << started.err;
  }

  Items saved() const {
    auto items = todo_cross::itemsOf(todo_cross::readFile(data() / "todos.json"));
    EXPECT_TRUE(items.ok()) << items.error().message;
    return items.ok() ? *items : Items{};
  }

  fs::path data() const { return tmp.path() / "data"; }

  host_tests::TempDir tmp;
  Tmux tmux;
};

TEST_F(HostScreenTest, APasteWithANewlineIsTextAndRunsNoKeys) {
  start({{"one", false}, {"two", false}, {"three", false}}, 100, 30);
  tmux.waitFor("Todos (0/3 done)");
  tmux.keys("a");
  tmux.waitFor("Add todo");
  // Without paste markers the "ddd" after the line feed would delete all three todos.
  tmux.paste("note\nddd");
  tmux.waitFor("note ddd▌");
  tmux.keys("Enter");
  tmux.waitFor("Todos (0/4 done)");
  EXPECT_EQ(saved(),
            (Items{{"one", false}, {"two", false}, {"three", false}, {"note ddd", false}}));

  // A pasted tab is no focus key and a pasted "x" toggles nothing: the paste is one rune.
  tmux.paste("x\tx");
  tmux.keys("Down");  // a key after the paste shows it has been handled
  const std::string s = tmux.waitFor("› □ note ddd");
  EXPECT_NE(s.find("focus: panel"), std::string::npos) << s;
  EXPECT_EQ(saved(),
            (Items{{"one", false}, {"two", false}, {"three", false}, {"note ddd", false}}));
}

TEST_F(HostScreenTest, APasteAtThePromptIsInsertedAsText) {
  start({{"one", false}}, 100, 30);
  tmux.waitFor("Todos (0/1 done)");
  tmux.keys("Tab");
  tmux.waitFor("focus: prompt");
  tmux.paste(":tool todo_manage\n{\"action\":\"add\",\"title\":\"pasted\"}");
  tmux.waitFor(R"(> :tool todo_manage {"action":"add","title":"pasted"})");
  EXPECT_EQ(saved(), (Items{{"one", false}})) << "the paste ran nothing by itself";
  tmux.keys("Enter");
  tmux.waitFor("Todos (0/2 done)");
  EXPECT_EQ(saved(), (Items{{"one", false}, {"pasted", false}}));
}

TEST_F(HostScreenTest, HelpFromThePanelChangesNoTodo) {
  start({{"one", false}, {"two", false}}, 100, 30);
  std::string s = tmux.waitFor("Todos (0/2 done)");
  // The status bar names the help key; following it with the panel focused is harmless.
  ASSERT_NE(s.find("focus: panel (Tab) | F1 help"), std::string::npos) << s;
  tmux.keys("F1");
  tmux.waitFor("this help, in either focus");
  // "d" would delete the selected todo in the panel: the key that closes the help goes nowhere.
  tmux.keys("d");
  tmux.waitFor("Todos (0/2 done)");
  tmux.keys("Down");
  tmux.waitFor("› □ two");
  EXPECT_EQ(saved(), (Items{{"one", false}, {"two", false}}));

  // At the prompt "?" on an empty line is the help too, and its closing key is not typed.
  tmux.keys("Tab");
  tmux.type("?");
  tmux.waitFor("this help, in either focus");
  tmux.type("x");
  s = tmux.waitFor("this help, in either focus", false);
  EXPECT_TRUE(s.ends_with("\n>\n")) << "the prompt is still empty\n" << s;
  tmux.type("/todo ?");
  tmux.waitFor("> /todo ?");
  EXPECT_EQ(saved(), (Items{{"one", false}, {"two", false}}));
}

TEST_F(HostScreenTest, ScrollingA500LinePanelReachesItsLastLineWithoutSendingKeys) {
  const fs::path received = tmp.path() / "received";
  startHost("--run /long -- " +
                Quoted(std::string(KIVEXT_TESTS_DIR) + "/fake_extensions/long_panel.sh") + " " +
                Quoted(received.string()),
            80, 24);
  std::string s = tmux.waitFor("lines 1-");
  EXPECT_NE(s.find("of 500, PgUp/PgDn"), std::string::npos) << "the scroll indicator\n" << s;
  tmux.keys("End");
  tmux.waitFor("line 500.");
  tmux.keys("Home");
  tmux.waitFor("line 1.");
  for (int i = 0; i < 60; ++i) tmux.keys("PageDown");  // past the end at 10 lines a page
  s = tmux.waitFor("line 500.");
  EXPECT_EQ(s.find("line 1."), std::string::npos) << s;
  tmux.keys("PageUp");
  tmux.waitFor("line 500.", false);
  const std::string sent = host_tests::ReadFile(received);
  EXPECT_EQ(sent.find("panel_key"), std::string::npos) << "the scroll keys are the host's\n"
                                                       << sent;
}

TEST_F(HostScreenTest, ARenderBringsTheSelectedLineBackIntoView) {
  Items many;
  for (int i = 1; i <= 500; ++i) many.emplace_back("todo " + std::to_string(i) + ".", false);
  start(many, 80, 24);
  tmux.waitFor("› □ todo 1.");
  for (int i = 0; i < 5; ++i) tmux.keys("PageDown");
  tmux.waitFor("› □ todo 1.", false);
  // A render the tool brings (a key would only bring the marker back, unsent).
  tmux.keys("Tab");
  tmux.type(R"(:tool todo_manage {"action":"complete","title":"todo 3."})");
  tmux.keys("Enter");
  tmux.waitFor("› ✓ todo 3.  (done)");  // the tool's change marks its todo; the box follows
}

TEST_F(HostScreenTest, ThePromptEditsAndRecallsLines) {
  start({{"one", false}}, 100, 30);
  tmux.waitFor("Todos (0/1 done)");
  tmux.keys("Tab");
  tmux.type(R"(:tool todo_manage {"action":"add","title":"first"})");
  tmux.keys("Enter");
  tmux.waitFor("Todos (0/2 done)");
  // Up brings the line back; the cursor goes left past `"}` and the title is retyped there.
  tmux.keys("Up");
  tmux.waitFor(R"(> :tool todo_manage {"action":"add","title":"first"})");
  tmux.keys("Left");
  tmux.keys("Left");
  for (int i = 0; i < 5; ++i) tmux.keys("BSpace");
  tmux.type("second");
  tmux.waitFor(R"(> :tool todo_manage {"action":"add","title":"second"})");
  tmux.keys("Enter");
  tmux.waitFor("Todos (0/3 done)");
  EXPECT_EQ(saved(), (Items{{"one", false}, {"first", false}, {"second", false}}));
}

TEST_F(HostScreenTest, WhatIsTypedShowsAt80x9PastTheBoxEdge) {
  start({{"one", false}}, 80, 9);
  tmux.waitFor("Todos (0/1 done)");
  tmux.keys("a");
  const std::string text = std::string(60, 'w') + " and more words " + std::string(20, 'v');
  tmux.type(text + " TAIL");
  // The input line, not the header or footer, and its end with the cursor, not a cut.
  const std::string s = tmux.waitFor("vvvv TAIL▌");
  EXPECT_NE(s.find("│ …"), std::string::npos) << "the line scrolled sideways\n" << s;
  tmux.keys("Enter");
  tmux.waitFor("Todos (0/2 done)");
  EXPECT_EQ(saved(), (Items{{"one", false}, {text + " TAIL", false}}));
}

TEST_F(HostScreenTest, AToolResultTallerThanTheMessageRowsScrollsBack) {
  Items twelve;
  for (int i = 1; i <= 12; ++i) twelve.emplace_back("t" + std::to_string(i) + ".", false);
  start(twelve, 80, 16);
  tmux.waitFor("Todos (0/12 done)");
  tmux.keys("Tab");
  tmux.type(R"(:tool todo_manage {"action":"list"})");
  tmux.keys("Enter");
  std::string s = tmux.waitFor("[ ] t12.");
  EXPECT_EQ(s.find("[ ] t1.\n"), std::string::npos) << "three message rows here\n" << s;
  // Two rows a page here (three less the line that says what lies below): page back until
  // the result's first line shows.
  // Each page waits for the screen to change, so no key is pressed before the last one
  // has been drawn; the start-up lines above the result keep the oldest page apart from it.
  bool seen = false;
  for (int i = 0; i < 10 && !seen; ++i) {
    tmux.keys("PageUp");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string now = tmux.screen();
    while (now == s && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = tmux.screen();
    }
    s = now;
    seen = s.find("tool todo_manage -> [ ] t1.") != std::string::npos;
  }
  EXPECT_TRUE(seen) << s;
  for (int i = 0; i < 8; ++i) tmux.keys("PageDown");
  tmux.waitFor("more rows below", false);
  tmux.waitFor("[ ] t12.");
}

TEST_F(HostScreenTest, ADumbTerminalIsRefusedAndAScriptStillRuns) {
  const fs::path script = tmp.path() / "list.script";
  todo_cross::writeFile(script, "tool todo_manage {\"action\":\"list\"}\n");
  const std::string host = Quoted(KIVEXT_HOST) + " --data-dir " + Quoted(data().string());
  const std::string command = "TERM=dumb LANG=C.UTF-8 " + host + " -- " +
                              Quoted(KIVEXT_TODO_PANEL) + "; echo \"status=$?\"; TERM=dumb " +
                              host + " --script " + Quoted(script.string()) + " -- " +
                              Quoted(KIVEXT_TODO_PANEL) + " | grep -c 'text|'; sleep 600";
  ASSERT_EQ(tmux.start(command, 200, 30).status, 0);
  const std::string s = tmux.waitFor("status=1");
  EXPECT_NE(s.find("full-screen mode cannot run here: the terminal \"dumb\" cannot move its "
                   "cursor"),
            std::string::npos)
      << s;
  tmux.waitFor("status=1\n1\n");
}

TEST_F(HostScreenTest, WithoutAUtf8LocaleBoxesAreAscii) {
  fs::create_directories(data());
  todo_cross::writeFile(data() / "todos.json", todo_cross::todosFile({{"milk", false}}));
  const std::string command = "LANG=C LC_ALL= LC_CTYPE= TERM=screen " + Quoted(KIVEXT_HOST) +
                              " --data-dir " + Quoted(data().string()) + " --run /todo -- " +
                              Quoted(KIVEXT_TODO_PANEL) + "; sleep 600";
  ASSERT_EQ(tmux.start(command, 60, 20).status, 0);
  const std::string s = tmux.waitFor("+- Todos (0/1 done) ---");
  EXPECT_NE(s.find("| > o milk"), std::string::npos) << s;
  EXPECT_NE(s.find("| ^/v navigate"), std::string::npos) << s;
  EXPECT_EQ(s.find("─"), std::string::npos) << s;
}

}  // namespace

#else
TEST(HostScreenTest, NeedsTheBuiltPrograms) {
  GTEST_SKIP() << "kivext-host or todo-panel is not part of this build";
}
#endif
