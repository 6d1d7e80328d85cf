// kivext-host full-screen in tmux against extensions that are late, flood it, or leave
// processes behind: what the user types stays theirs, the quit keys and signals always work,
// and nothing the extension started outlives the host.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "host_process.hpp"
#include "host_tmux.hpp"
#include "todo_support.hpp"

#if defined(KIVEXT_HOST) && defined(KIVEXT_TODO_PANEL)

namespace {

namespace fs = std::filesystem;
using host_tests::Quoted;
using host_tests::ReadFile;
using host_tests::Tmux;
using Clock = std::chrono::steady_clock;
using Items = std::vector<std::pair<std::string, bool>>;

std::string fake(const char* name) {
  return (fs::path(KIVEXT_TESTS_DIR) / "fake_extensions" / name).string();
}

// Quotes for the shell inside single quotes: ' becomes '\''.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

// The host runs as the pid written to <dir>/pid; its exit status lands in <dir>/exit.
class RobustHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  }

  void start(const std::string& hostArgs, int cols = 100, int rows = 30) {
    fs::create_directories(data());
    const std::string inner = "echo $$ > " + Quoted(pidFile().string()) + "; exec " +
                              Quoted(KIVEXT_HOST) + " --data-dir " + Quoted(data().string()) + " " +
                              hostArgs;
    const std::string command = "LANG=C.UTF-8 TERM=screen sh -c " + Quoted(escape(inner)) +
                                "; echo $? > " + Quoted(exitFile().string()) + "; sleep 600";
    auto started = tmux_.start(command, cols, rows);
    ASSERT_EQ(started.status, 0) << started.err;
  }

  void startTodo(const Items& items, const std::string& hostArgs = "") {
    fs::create_directories(data());
    todo_cross::writeFile(data() / "todos.json", todo_cross::todosFile(items));
    start(hostArgs + " -- " + Quoted(KIVEXT_TODO_PANEL));
  }

  // Waits at most wait for the host's exit; returns its status text ("" when it has not).
  std::string waitExit(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      const std::string status = ReadFile(exitFile());
      if (!status.empty() && status.back() == '\n') return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  pid_t hostPid() { return std::atoi(ReadFile(pidFile()).c_str()); }
  // The extension: the host's one child once it has started.
  pid_t extensionPid() {
    if (hostPid() <= 1) {
      ADD_FAILURE() << "no host pid";
      return -1;
    }
    const auto children = host_tests::ChildrenOf(hostPid());
    EXPECT_EQ(children.size(), 1u);
    return children.empty() ? -1 : children.front();
  }

  Items saved() const {
    auto items = todo_cross::itemsOf(todo_cross::readFile(data() / "todos.json"));
    EXPECT_TRUE(items.ok()) << items.error().message;
    return items.ok() ? *items : Items{};
  }

  fs::path data() const { return tmp_.path() / "data"; }
  fs::path pidFile() const { return tmp_.path() / "pid"; }
  fs::path exitFile() const { return tmp_.path() / "exit"; }

  // A tmux server of each test's own: one that is still going away when the next test starts
  // under the same name would take that test's window with it.
  static std::string nextTag() {
    static int count = 0;
    return "robust" + std::to_string(++count);
  }

  host_tests::TempDir tmp_;
  Tmux tmux_{nextTag()};
};

// A panel whose reply comes while the user types at the prompt opens without the focus, so
// the next letter is typed, not a key of the panel (a "d" there deletes a todo). With nothing
// typed it takes the focus as ever.
struct LatePanelCase {
  const char* name;
  std::string typed;  // typed at the prompt while the reply is held up
  bool panelFocused;  // where the focus is once the panel shows
};

void PrintTo(const LatePanelCase& row, std::ostream* os) {
  *os << row.name;
}

class LatePanelTest : public RobustHostTest, public ::testing::WithParamInterface<LatePanelCase> {};

TEST_P(LatePanelTest, TakesTheFocusOnlyFromAnEmptyPrompt) {
  const auto& c = GetParam();
  const Items items = {{"one", false}, {"two", false}};
  startTodo(items);
  tmux_.waitFor("ready: todo-panel");
  const pid_t ext = extensionPid();
  ASSERT_GT(ext, 1);
  ASSERT_EQ(::kill(ext, SIGSTOP), 0);
  tmux_.type("/todo");
  tmux_.waitFor("> /todo");
  tmux_.keys("Enter");
  tmux_.waitFor("> /todo", false);
  if (!c.typed.empty()) {
    tmux_.type(c.typed);
    tmux_.waitFor("> " + c.typed);
  }
  ASSERT_EQ(::kill(ext, SIGCONT), 0);
  std::string s = tmux_.waitFor("Todos (0/2 done)");
  if (c.panelFocused) {
    EXPECT_NE(s.find("focus: panel (Tab)"), std::string::npos) << s;
    return;
  }
  EXPECT_NE(s.find("focus: prompt (Tab)"), std::string::npos) << s;
  tmux_.waitFor("/todo: panel todos-main opened: Tab to focus");
  tmux_.type("d");
  tmux_.waitFor("> " + c.typed + "d");
  // Tab on typed text only completes; from the emptied prompt it gives the panel the focus.
  tmux_.keys("C-u");
  tmux_.waitFor("> " + c.typed + "d", false);
  tmux_.keys("Tab");
  tmux_.waitFor("focus: panel (Tab)");
  tmux_.keys("Down");  // the panel answers its keys: the "d" would have come first
  tmux_.waitFor("› □ two");
  EXPECT_EQ(saved(), items);
}

INSTANTIATE_TEST_SUITE_P(Prompt, LatePanelTest,
                         ::testing::Values(LatePanelCase{"holding_text", "note to self", false},
                                           LatePanelCase{"empty", "", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A request held up by a stopped extension shows in the status bar, aging, and is named once
// the timeout has passed; its reply, when it comes, clears it.
struct PendingCase {
  const char* name;
  std::string typed;
  std::string late;  // the message after the timeout
  std::string answer;
  std::string listed;  // by :pending
};

void PrintTo(const PendingCase& row, std::ostream* os) {
  *os << row.name;
}

class PendingTest : public RobustHostTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingTest, ShowsInTheStatusBarUntilTheReply) {
  const auto& c = GetParam();
  startTodo({{"one", false}}, "--timeout 1500");
  tmux_.waitFor("ready: todo-panel");
  const pid_t ext = extensionPid();
  ASSERT_GT(ext, 1);
  ASSERT_EQ(::kill(ext, SIGSTOP), 0);
  tmux_.type(c.typed);
  tmux_.keys("Enter");
  tmux_.waitFor("| 1 pending, oldest ");
  // Past the timeout the age has grown from the 0 s it showed first.
  std::string s = tmux_.waitFor(c.late);
  const std::size_t at = s.find("| 1 pending, oldest ");
  ASSERT_NE(at, std::string::npos) << s;
  EXPECT_GE(std::atoi(s.c_str() + at + std::string("| 1 pending, oldest ").size()), 1) << s;
  tmux_.type(":pending");
  tmux_.keys("Enter");
  tmux_.waitFor("waiting for a reply:\n  " + c.listed);
  // The status bar names the key that lists them too: a second listing comes.
  EXPECT_NE(s.find(" s (Ctrl-P) |"), std::string::npos) << s;
  tmux_.keys("C-p");
  const std::string listing = "waiting for a reply:\n  " + c.listed;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    s = tmux_.screen();
    const std::size_t first = s.find(listing);
    if (first != std::string::npos && s.find(listing, first + 1) != std::string::npos) break;
    ASSERT_LT(Clock::now(), deadline) << "Ctrl-P listed nothing\n" << s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(::kill(ext, SIGCONT), 0);
  s = tmux_.waitFor(c.answer);
  EXPECT_EQ(s.find(" pending"), std::string::npos) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PendingTest,
    ::testing::Values(PendingCase{"command", "/todo",
                                  "!! no command_response for /todo (id \"1\") within 1500 ms",
                                  "Todos (0/1 done)", "/todo (command_invoked \"1\") "},
                      PendingCase{
                          "tool", R"(:tool! todo_manage {"action":"list"})",
                          "!! no tool_result for tool todo_manage (id \"1\") within 1500 ms",
                          "tool todo_manage -> [ ] one", "tool todo_manage (tool_call \"1\") "}),
    [](const auto& row) { return std::string(row.param.name); });

// A key for the panel while its marked line is scrolled out of view only brings that line
// back: it acts on nothing the user cannot see. The box says where the marker is meanwhile.
class OutOfViewTest : public RobustHostTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(OutOfViewTest, AKeyFirstBringsTheMarkedLineBack) {
  Items many;
  for (int i = 1; i <= 60; ++i) many.emplace_back("todo " + std::to_string(i) + ".", false);
  startTodo(many, "--run /todo");
  tmux_.waitFor("› □ todo 1.");
  tmux_.keys("PageDown");
  tmux_.keys("PageDown");
  tmux_.waitFor(", marker on 1, PgUp/PgDn");
  tmux_.keys(GetParam());
  tmux_.waitFor("the marked line was out of view and shows again; the key was not sent");
  const std::string s = tmux_.waitFor("› □ todo 1.");
  EXPECT_EQ(s.find("marker on"), std::string::npos) << s;
  EXPECT_EQ(saved(), many);
  // In view, the same key is the panel's again.
  tmux_.keys("Down");
  tmux_.waitFor("› □ todo 2.");
}

INSTANTIATE_TEST_SUITE_P(Keys, OutOfViewTest, ::testing::Values("x", "d", "Down", "Enter"),
                         [](const auto& row) {
                           return row.param == "x"      ? std::string("toggle")
                                  : row.param == "d"    ? std::string("delete")
                                  : row.param == "Down" ? std::string("down")
                                                        : std::string("enter");
                         });

// A render for a panel the user closed is reported and opens nothing.
TEST_F(RobustHostTest, ARenderOfAClosedPanelIsReported) {
  startTodo({{"one", false}}, "--run /todo");
  tmux_.waitFor("Todos (0/1 done)");
  tmux_.keys("C-x");
  tmux_.waitFor("No panel is open");
  tmux_.type(R"(:tool todo_manage {"action":"add","title":"two"})");
  tmux_.keys("Enter");
  const std::string s =
      tmux_.waitFor("!! a panel_render for panel \"todos-main\", which the host closed");
  EXPECT_NE(s.find("No panel is open"), std::string::npos) << s;
}

// Small and tall windows: a 204-line panel leaves the messages a third of the rows, the
// status line keeps the way out, the box's title keeps its text beside the line range, and
// the help breaks between words.
struct WindowCase {
  const char* name;
  int cols;
  int rows;
  std::size_t minMessageRows;       // rows between the box and the prompt
  std::vector<std::string> shown;   // texts on the screen
  std::vector<std::string> absent;  // texts not on it
};

void PrintTo(const WindowCase& row, std::ostream* os) {
  *os << row.name;
}

class WindowTest : public RobustHostTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowTest, EveryPartKeepsWhatMatters) {
  const auto& c = GetParam();
  Items many;
  for (int i = 1; i <= 204; ++i) many.emplace_back("todo " + std::to_string(i) + ".", false);
  fs::create_directories(data());
  todo_cross::writeFile(data() / "todos.json", todo_cross::todosFile(many));
  start("--run /todo -- " + Quoted(KIVEXT_TODO_PANEL), c.cols, c.rows);
  std::string s = tmux_.waitFor("› □ todo 1.");
  tmux_.waitFor("opened panel");
  s = tmux_.screen();
  const std::string header = s.substr(0, s.find('\n'));
  EXPECT_NE(header.find("Ctrl-C quit"), std::string::npos) << s;
  const std::size_t bottom = s.find("└");
  ASSERT_NE(bottom, std::string::npos) << s;
  std::size_t rowsBelow = 0;
  for (std::size_t at = s.find('\n', bottom); at != std::string::npos; at = s.find('\n', at + 1)) {
    ++rowsBelow;
  }
  EXPECT_GE(rowsBelow, c.minMessageRows + 1) << "the message rows and the prompt\n" << s;
  for (const auto& text : c.shown) EXPECT_NE(s.find(text), std::string::npos) << text << "\n" << s;
  tmux_.keys("F1");
  s = tmux_.waitFor("Keys");
  for (const auto& text : c.absent) EXPECT_EQ(s.find(text), std::string::npos) << text << "\n" << s;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowTest,
    ::testing::Values(WindowCase{"tall_panel_120x40", 120, 40, 12, {"lines 1-"}, {}},
                      WindowCase{"narrow_60x12", 60, 12, 3, {}, {" a p\n", "\naste"}},
                      WindowCase{"title_40x20", 40, 20, 6, {"Todos (0/204 done)", "/204 ─┐"}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// The frame log pairs each reply with its request and its time; :stats sums the times up
// per frame type and per request.
TEST_F(RobustHostTest, TheFrameLogAndStatsGiveTheReplyTimes) {
  startTodo({{"one", false}}, "--run /todo");
  tmux_.waitFor("Todos (0/1 done)");
  tmux_.keys("Tab");
  tmux_.type(R"(:tool! todo_manage {"action":"list"})");
  tmux_.keys("Enter");
  tmux_.waitFor("tool todo_manage -> [ ] one");
  tmux_.type(":stats");
  tmux_.keys("Enter");
  std::string s = tmux_.waitFor("reply times (count, median, worst):");
  std::string spaced;  // runs of spaces made one: the columns' widths do not matter here
  for (char ch : s) {
    if (ch != ' ' || spaced.empty() || spaced.back() != ' ') spaced += ch;
  }
  for (const char* text : {" command_invoked 1 reply, median ", " tool_call 1 reply, median ",
                           " /todo 1 reply, median ", " tool todo_manage 1 reply, median "}) {
    EXPECT_NE(spaced.find(text), std::string::npos) << text << "\n" << s;
  }
  tmux_.keys("C-l");
  s = tmux_.waitFor("<- /todo \"1\" ");
  EXPECT_NE(s.find(" ms > {\"type\":\"command_invoked\""), std::string::npos) << s;
  // Filtered to one frame type, the log keeps only its lines.
  tmux_.type(":filter type:tool_call");
  tmux_.keys("Enter");
  s = tmux_.waitFor("filter: type:tool_call (:filter clears)");
  EXPECT_NE(s.find(" ms > {\"type\":\"tool_call\",\"id\":\"2\""), std::string::npos) << s;
  EXPECT_EQ(s.find("{\"type\":\"command_invoked\""), std::string::npos) << s;
}

// A reply too long to read answers its request at once: the user sees which request it was,
// nothing stays pending, a flow waiting on it ends, and the next request is answered as ever.
TEST_F(RobustHostTest, AReplyTooLongToReadAnswersItsRequest) {
  start("--timeout 60000 -- " + Quoted(fake("answers_too_long.sh")));
  tmux_.waitFor("ready: answers-too-long");
  struct Step {
    const char* typed;
    const char* shown;
  };
  for (const Step& step : {
           Step{"/big", "/big -> error: its reply was too long to read"},
           Step{":tool! big {}", "tool big -> error: its reply was too long to read"},
           Step{":tool guarded {}",
                "tool guarded: not called, the answer to its intercept was too long to read"},
           Step{":tool small {}", "tool small -> small"},
           Step{":turn hello", "turn 1: ended, the answer to its intercept was too long to read"},
           Step{":turn again", "turn 2 done"},
       }) {
    tmux_.type(step.typed);
    tmux_.keys("Enter");
    const std::string s = tmux_.waitFor(step.shown);
    EXPECT_EQ(s.find(" pending"), std::string::npos) << step.typed << "\n" << s;
  }
  tmux_.type(":pending");
  tmux_.keys("Enter");
  tmux_.waitFor(":pending: no request waits for a reply");
  tmux_.keys("C-c");
  EXPECT_EQ(waitExit(std::chrono::milliseconds(20000)), "0\n") << tmux_.screen();
}

// The frame log folds a long frame to one row, keeping its pairing; browsed (Tab), a line is
// selected by Up, Down or a search (/, then n and N), and Enter opens it as pretty-printed
// JSON and folds it again.
TEST_F(RobustHostTest, TheFrameLogFoldsLongFramesAndIsSearched) {
  startTodo({{"one", false}, {"two", false}, {"three", false}}, "--run /todo");
  tmux_.waitFor("Todos (0/3 done)");
  tmux_.keys("Tab");
  for (int i = 0; i < 2; ++i) {
    tmux_.type(R"(:tool! todo_manage {"action":"list"})");
    tmux_.keys("Enter");
  }
  tmux_.keys("C-l");
  tmux_.waitFor(R"(<- tool todo_manage "3" )");
  std::string s = tmux_.waitFor(R"(…  <- /todo "1" )");
  EXPECT_NE(s.find(R"( ms < {"type":"command_response","id":"1",)"), std::string::npos) << s;
  EXPECT_EQ(s.find(R"("type": )"), std::string::npos) << "folded\n" << s;
  // The row starting with the selection mark, once it holds text.
  auto selected = [](const std::string& screen) {
    const std::size_t at = screen.find("\n› ");
    return at == std::string::npos ? std::string()
                                   : screen.substr(at + 1, screen.find('\n', at + 1) - at - 1);
  };
  auto waitSelected = [&](const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string screen = tmux_.screen();
    while (selected(screen).find(text) == std::string::npos && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      screen = tmux_.screen();
    }
    EXPECT_NE(selected(screen).find(text), std::string::npos) << text << "\n" << screen;
    return screen;
  };
  tmux_.keys("Tab");
  tmux_.waitFor("focus: frames (Tab)");
  tmux_.type("/");
  tmux_.waitFor("find: ▌");
  tmux_.type(R"("type":"tool_call")");
  tmux_.keys("Enter");
  // Searched from the newest line back: the second call first, then n the first, N again the
  // second.
  waitSelected(R"(> {"type":"tool_call","id":"3")");
  tmux_.type("n");
  waitSelected(R"(> {"type":"tool_call","id":"2")");
  tmux_.type("N");
  waitSelected(R"(> {"type":"tool_call","id":"3")");
  // Up from the first call: the reply that opened the panel, just before it.
  tmux_.type("n");
  waitSelected(R"(> {"type":"tool_call","id":"2")");
  tmux_.keys("Up");
  waitSelected(R"(< {"type":"command_response","id":"1")");
  tmux_.keys("Enter");
  s = tmux_.waitFor(R"("type": "command_response",)");
  EXPECT_NE(s.find(R"("open_panel": {)"), std::string::npos) << s;
  EXPECT_NE(selected(s).find(R"( ms < {  <- /todo "1" )"), std::string::npos) << s;
  tmux_.keys("Enter");
  tmux_.waitFor(R"("type": "command_response",)", false);
  // Esc gives the focus back to the prompt.
  tmux_.keys("Escape");
  tmux_.waitFor("focus: prompt (Tab)");
}

// Tab completes the tool's name and its schema's keys; arguments that break the schema are
// reported and held until the same line is entered again.
// The held call is no line of --record (the replay would send a call the session never sent),
// and its report is a line of --log.
TEST_F(RobustHostTest, ToolCallsAreCompletedAndCheckedAgainstTheSchema) {
  const fs::path record = tmp_.path() / "session.script";
  const fs::path log = tmp_.path() / "frames.log";
  startTodo({{"one", false}},
            "--record " + Quoted(record.string()) + " --log " + Quoted(log.string()));
  tmux_.waitFor("ready: todo-panel");
  tmux_.type(":tool to");
  tmux_.keys("Tab");
  tmux_.waitFor("> :tool todo_manage\n");  // and a space, which the capture trims
  tmux_.type(R"({"ac)");
  tmux_.keys("Tab");
  tmux_.waitFor(R"(> :tool todo_manage {"action":)");
  tmux_.type(R"("purge"})");
  tmux_.keys("Enter");
  std::string s = tmux_.waitFor("!! the arguments break the schema of todo_manage: ");
  EXPECT_NE(s.find(R"(args.action: expected one of "list", "add")"), std::string::npos) << s;
  EXPECT_EQ(s.find("tool todo_manage ->"), std::string::npos) << "held, not sent\n" << s;
  tmux_.keys("Up");
  tmux_.keys("Enter");
  tmux_.waitFor("tool todo_manage -> error: ");
  EXPECT_EQ(saved(), (Items{{"one", false}}));
  tmux_.keys("C-c");
  ASSERT_EQ(waitExit(std::chrono::seconds(30)), "0\n") << tmux_.screen();
  const std::string recorded = ReadFile(record);
  EXPECT_TRUE(recorded.ends_with("\ncall todo_manage {\"action\":\"purge\"}\n")) << recorded;
  EXPECT_EQ(recorded.find("\ncall "), recorded.rfind("\ncall "))
      << "one call sent, one call recorded\n"
      << recorded;
  const std::string text = ReadFile(log);
  const std::size_t held = text.find(" ms !! the arguments break the schema of todo_manage: ");
  EXPECT_NE(held, std::string::npos) << text;
  EXPECT_LT(held, text.find("> {\"type\":\"tool_call\"")) << text;
}

// A Tab that completes nothing leaves the focus at the prompt: the next letter is typed, not a
// key of the panel (a "d" there deletes the selected todo). Only at an empty prompt does Tab
// move the focus.
TEST_F(RobustHostTest, ATabThatCompletesNothingKeepsTheFocus) {
  startTodo({{"one", false}, {"two", false}}, "--run /todo");
  tmux_.waitFor("Todos (0/2 done)");
  tmux_.keys("Tab");
  tmux_.waitFor("focus: prompt (Tab)");
  for (const char* typed : {":toolzz", "/nosuch", ":tool todo_manage {\"zz"}) {
    tmux_.type(typed);
    tmux_.keys("Tab");
    tmux_.type("d");
    std::string s = tmux_.waitFor(std::string("> ") + typed + "d");
    EXPECT_NE(s.find("focus: prompt (Tab)"), std::string::npos) << typed << "\n" << s;
    tmux_.keys("C-u");
    tmux_.waitFor(std::string("> ") + typed + "d", false);
  }
  tmux_.keys("Tab");
  tmux_.waitFor("focus: panel (Tab)");
  EXPECT_EQ(saved(), (Items{{"one", false}, {"two", false}}));
}

// JSON left open at the end of a line goes on at the next, under a continuation mark, until
// it closes: then it is one call, and one line in the history.
TEST_F(RobustHostTest, ToolArgumentsSpanLinesUntilTheirJsonCloses) {
  startTodo({{"one", false}});
  tmux_.waitFor("ready: todo-panel");
  tmux_.type(":tool! todo_manage {");
  tmux_.keys("Enter");
  tmux_.waitFor("the JSON is open");
  tmux_.type(R"("action":"add",)");
  tmux_.keys("Enter");
  std::string s = tmux_.waitFor(R"(.. "action":"add",)");
  EXPECT_EQ(s.find("tool todo_manage ->"), std::string::npos) << "not sent yet\n" << s;
  tmux_.type(R"("title":"Call mom"})");
  tmux_.waitFor(R"(.. "title":"Call mom"})");  // the prompt's own mark
  tmux_.keys("Enter");
  tmux_.waitFor("tool todo_manage -> ");
  EXPECT_EQ(saved(), (Items{{"one", false}, {"Call mom", false}}));
  tmux_.keys("Up");
  tmux_.waitFor(R"(> :tool! todo_manage { "action":"add", "title":"Call mom"})");
  // Esc drops the lines begun: the next line is a line of its own.
  tmux_.keys("Escape");
  tmux_.waitFor(R"(> :tool! todo_manage { "action")", false);
  tmux_.type(":tool! todo_manage {");
  tmux_.keys("Enter");
  tmux_.type(R"("x)");
  tmux_.waitFor(R"(.. "x)");
  tmux_.keys("Escape");
  tmux_.waitFor("the lines begun before were dropped");
  tmux_.type(":stats");
  tmux_.keys("Enter");
  tmux_.waitFor("reply times (count, median, worst):");
}

// --record turns a session into the script that replays it: the recording is the golden
// script tests/golden/recorded_session.script (whose transcript the golden tests keep), and
// its replay leaves the todos the session left.
TEST_F(RobustHostTest, ARecordedSessionReplaysAsAScript) {
  const fs::path record = tmp_.path() / "session.script";
  start("--record " + Quoted(record.string()) + " -- " + Quoted(KIVEXT_TODO_PANEL));
  tmux_.waitFor("ready: todo-panel");
  auto enter = [&](const std::string& line) {
    tmux_.type(line);
    tmux_.keys("Enter");
  };
  enter("/todo");
  tmux_.waitFor("Todos (0/1 done)");
  tmux_.keys("a");
  tmux_.waitFor("Add todo");
  tmux_.paste("Buy milk");
  tmux_.waitFor("Buy milk▌");
  tmux_.keys("Enter");
  tmux_.waitFor("Todos (0/2 done)");
  tmux_.keys("x");
  tmux_.waitFor("Todos (1/2 done)");
  tmux_.keys("Tab");
  enter(R"(:tool! todo_manage {"action":"add","title":"Call mom"})");
  tmux_.waitFor("Todos (1/3 done)");
  enter(R"(:event turn_end {"stop":"end_turn"})");
  tmux_.waitFor("event \"turn_end\" sent");
  tmux_.keys("Tab");
  tmux_.keys("Up");
  tmux_.waitFor("› ✓ Buy milk  (done)");
  tmux_.keys("C-x");
  tmux_.waitFor("No panel is open");
  tmux_.keys("C-c");
  ASSERT_EQ(waitExit(std::chrono::seconds(30)), "0\n") << tmux_.screen();

  const fs::path golden = fs::path(KIVEXT_TESTS_DIR) / "golden" / "recorded_session.script";
  const std::string recorded = ReadFile(record);
  if (const char* update = std::getenv("KIVEXT_UPDATE_GOLDEN"); update && *update == '1') {
    todo_cross::writeFile(golden, recorded);
  }
  EXPECT_EQ(recorded, ReadFile(golden));

  const fs::path replayData = tmp_.path() / "replay";
  const auto r =
      host_tests::RunProcess({KIVEXT_HOST, "--data-dir", replayData.string(), "--fake-clock",
                              "--script", record.string(), "--", KIVEXT_TODO_PANEL});
  EXPECT_TRUE(r.exitedWith(0)) << r.out;
  EXPECT_EQ(ReadFile(replayData / "todos.json"), ReadFile(data() / "todos.json")) << r.out;
}

// --watch: a new build of the extension replaces the running one, and the panel comes back.
TEST_F(RobustHostTest, WatchRestartsAChangedExtensionWithItsPanel) {
  const fs::path bin = tmp_.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(KIVEXT_TODO_PANEL, bin / "todo-panel");
  fs::create_directories(data());
  todo_cross::writeFile(data() / "todos.json", todo_cross::todosFile({{"one", false}}));
  const fs::path log = tmp_.path() / "frames.log";
  start("--watch --log " + Quoted(log.string()) + " -- " + Quoted((bin / "todo-panel").string()));
  tmux_.waitFor("ready: todo-panel");
  tmux_.type("/todo");
  tmux_.keys("Enter");
  tmux_.waitFor("Todos (0/1 done)");
  const pid_t before = extensionPid();
  // A rebuild: the file is written anew.
  fs::copy_file(KIVEXT_TODO_PANEL, bin / "todo-panel.new");
  fs::rename(bin / "todo-panel.new", bin / "todo-panel");
  tmux_.waitFor("changed: restarting the extension");
  // The panel opened a second time, by the new extension.
  const std::string opened = "/todo: opened panel \"todos-main\"";
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string s;
  for (;;) {
    s = tmux_.screen();
    const std::size_t first = s.find(opened);
    if (first != std::string::npos && s.find(opened, first + 1) != std::string::npos) break;
    ASSERT_LT(Clock::now(), deadline) << s;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(s.find("Todos (0/1 done)"), std::string::npos) << s;
  EXPECT_NE(extensionPid(), before) << s;
  // Stopped to be started again, the extension gets no hint to restart it; the log says why
  // it restarted.
  EXPECT_NE(s.find("the extension exited with status 0; starting it again"), std::string::npos)
      << s;
  EXPECT_EQ(s.find(":restart starts it again"), std::string::npos) << s;
  tmux_.keys("C-c");
  ASSERT_NE(waitExit(std::chrono::seconds(30)), "") << tmux_.screen();
  const std::string text = ReadFile(log);
  const std::size_t why =
      text.find(" ms == " + (bin / "todo-panel").string() + " changed: restarting the extension");
  ASSERT_NE(why, std::string::npos) << text;
  EXPECT_LT(why, text.find("== the extension exited with status 0")) << text;
  EXPECT_LT(why, text.find("> {\"type\":\"shutdown\"}")) << text;
}

// The host's resident memory in KiB, from /proc; 0 when it cannot be read.
long residentKiB(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A frame nested 20000 deep opened in the frame log: the open view is bounded (its rows say
// their depth past the indent cap), the host's memory stays small, and Ctrl-C still ends it.
TEST_F(RobustHostTest, AFrameNestedDeepOpensBoundedAndQuitStillWorks) {
  start("--frames -- " + Quoted(fake("deep_frame.sh")));
  tmux_.waitFor("ready: deep");
  tmux_.waitFor("\"message\":\"deep\"");
  tmux_.keys("Tab");
  tmux_.waitFor("focus: frames");
  tmux_.type("/");
  tmux_.type("\"message\":\"deep\"");
  tmux_.keys("Enter");
  tmux_.keys("Enter");
  // Open, the frame's first rows show and the rest lies below: no more rows than the cap.
  const std::string s = tmux_.waitFor(" more rows below (PgDn) --");
  EXPECT_NE(s.find("\"message\": \"deep\","), std::string::npos) << s;
  const std::size_t dashes = s.rfind("-- ", s.find(" more rows below"));
  ASSERT_NE(dashes, std::string::npos) << s;
  EXPECT_LT(std::atol(s.c_str() + dashes + 3), 4100) << s;
  const long kib = residentKiB(hostPid());
  EXPECT_GT(kib, 0);
  EXPECT_LT(kib, 200 * 1024) << "the open frame took " << kib << " KiB\n" << s;
  tmux_.keys("C-c");
  EXPECT_NE(waitExit(std::chrono::seconds(30)), "") << tmux_.screen();
}

// An extension that writes frames as fast as it can does not shut the user out: each way of
// quitting ends the host, long before the flood would.
struct QuitCase {
  const char* name;
  std::string keys;  // typed, or "SIGTERM": sent to the host
};

void PrintTo(const QuitCase& row, std::ostream* os) {
  *os << row.name;
}

class FloodTest : public RobustHostTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(FloodTest, EveryWayOfQuittingIsHonoured) {
  const auto& c = GetParam();
  start("-- " + Quoted(fake("floods.sh")));
  tmux_.waitFor("notify info: flood");
  if (c.keys == "SIGTERM") {
    ASSERT_EQ(::kill(hostPid(), SIGTERM), 0);
  } else if (c.keys == "C-c") {
    tmux_.keys("C-c");
  } else {
    tmux_.type(c.keys);
    tmux_.keys("Enter");
  }
  // The shutdown waits for an answer that never comes (2 s), for the exit (3 s), then ends
  // the extension; a host that only reads the flood never gets there.
  EXPECT_NE(waitExit(std::chrono::seconds(30)), "") << tmux_.screen();
}

INSTANTIATE_TEST_SUITE_P(Ways, FloodTest,
                         ::testing::Values(QuitCase{"ctrl_c", "C-c"},
                                           QuitCase{"quit_command", ":quit"},
                                           QuitCase{"sigterm", "SIGTERM"}),
                         [](const auto& row) { return std::string(row.param.name); });

// An extension deaf to shutdown: the screen counts the wait down, and a second Ctrl-C ends
// the extension at once instead of after the waits (2 s, 3 s, then 1 s after SIGTERM).
TEST_F(RobustHostTest, ASecondCtrlCEndsTheShutdownAtOnce) {
  start("-- " + Quoted(fake("ignores_shutdown.sh")));
  tmux_.waitFor("ready: stubborn 1");
  tmux_.keys("C-c");
  tmux_.waitFor(" s left | Ctrl-C again: end it now");
  const auto second = Clock::now();
  tmux_.keys("C-c");
  EXPECT_NE(waitExit(std::chrono::seconds(30)), "") << tmux_.screen();
  EXPECT_LT(Clock::now() - second, std::chrono::seconds(3)) << "the host waited on";
  tmux_.waitFor("the wait for the extension's exit was cut short; the host ended it with SIGKILL");
}

// The waits of a shutdown are for an extension that does not answer: one that answers and
// exits ends the host at once, and a second Ctrl-C ends a flooding one at once. The bound is
// wide (the waits are 2 s for the answer, 3 s for the exit); the host takes milliseconds.
struct QuickQuitCase {
  const char* name;
  std::string extension;
  std::string shown;  // once this shows, the first Ctrl-C goes
  bool twice;         // a second Ctrl-C once the countdown shows
};

void PrintTo(const QuickQuitCase& row, std::ostream* os) {
  *os << row.name;
}

class QuickQuitTest : public RobustHostTest, public ::testing::WithParamInterface<QuickQuitCase> {};

TEST_P(QuickQuitTest, EndsWithoutTheWaits) {
  const auto& c = GetParam();
  start("-- " +
        Quoted(c.extension == "todo-panel" ? KIVEXT_TODO_PANEL : fake(c.extension.c_str())));
  tmux_.waitFor(c.shown);
  tmux_.keys("C-c");
  if (c.twice) {
    tmux_.waitFor(" s left | Ctrl-C again: end it now");
    tmux_.keys("C-c");
  }
  const auto from = Clock::now();
  ASSERT_NE(waitExit(std::chrono::seconds(30)), "") << tmux_.screen();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
  EXPECT_LT(took, std::chrono::milliseconds(1900)) << "the host waited on\n" << tmux_.screen();
  std::cout << c.name << ": the host ended " << took.count() << " ms after the last Ctrl-C\n";
}

INSTANTIATE_TEST_SUITE_P(Quit, QuickQuitTest,
                         ::testing::Values(QuickQuitCase{"answers_and_exits", "todo-panel",
                                                         "ready: todo-panel", false},
                                           QuickQuitCase{"floods_second_ctrl_c", "floods.sh",
                                                         "notify info: flood", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// In script mode the flood ends at the timeout of the wait it overruns, or at a signal; the
// shutdown that follows is bounded too.
struct ScriptFloodCase {
  const char* name;
  int sig;                         // sent once the flood shows; 0: none
  std::vector<std::string> texts;  // what the transcript says, in this order
  int exitCode;
};

void PrintTo(const ScriptFloodCase& row, std::ostream* os) {
  *os << row.name;
}

class ScriptFloodTest : public ::testing::TestWithParam<ScriptFloodCase> {};

TEST_P(ScriptFloodTest, EndsInTime) {
  const auto& c = GetParam();
  host_tests::TempDir tmp;
  const fs::path script = tmp.path() / "script";
  todo_cross::writeFile(script, "command waits\ncommand never-run\n");
  host_tests::OrderedFinder finder(c.texts);
  bool signalled = false;
  bool neverRun = false;
  const auto r = host_tests::StreamProcess(
      {KIVEXT_HOST, "--data-dir", (tmp.path() / "data").string(), "--timeout",
       c.sig != 0 ? "60000" : "2000", "--script", script.string(), "--", fake("floods.sh")},
      [&](pid_t pid, std::string_view piece) {
        finder.Feed(piece);
        neverRun = neverRun || (c.sig != 0 && piece.find("never-run") != std::string_view::npos);
        if (c.sig != 0 && !signalled && finder.Seen(0)) {
          ::kill(pid, c.sig);
          signalled = true;
        }
      },
      // A slow reader of the transcript: the host writes slower than the extension floods.
      std::chrono::seconds(60), std::chrono::microseconds(1000));
  ASSERT_FALSE(r.hung) << "the host did not end\n" << finder.Tail();
  EXPECT_TRUE(r.exitedWith(c.exitCode)) << "wait status " << r.status;
  EXPECT_EQ(finder.Missing(), "") << "missing, or out of order\n" << finder.Tail();
  EXPECT_FALSE(neverRun);
}

INSTANTIATE_TEST_SUITE_P(
    Flood, ScriptFloodTest,
    ::testing::Values(ScriptFloodCase{"timeout",
                                      0,
                                      {"!! no command_response for id \"1\" within 2000 ms",
                                       "== command never-run",
                                       "!! the extension sent no shutdown_ack within 2000 ms"},
                                      1},
                      ScriptFloodCase{"sigterm",
                                      SIGTERM,
                                      {"\"message\":\"flood\"", "!! interrupted by SIGTERM",
                                       "!! the extension sent no shutdown_ack"},
                                      128 + SIGTERM}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

#else
TEST(RobustHostTest, NeedsTheBuiltPrograms) {
  GTEST_SKIP() << "kivext-host or todo-panel is not part of this build";
}
#endif
