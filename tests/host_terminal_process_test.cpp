// kivext-host full-screen in tmux, as to its extension's process: a start-up that hangs, an
// extension that dies, one that leaves a process behind, and a host that gets SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_process.hpp"
#include "host_tmux.hpp"

#if defined(KIVEXT_HOST) && defined(KIVEXT_TODO_PANEL)

namespace {

namespace fs = std::filesystem;
using host_tests::Quoted;
using host_tests::ReadFile;
using host_tests::TempDir;
using host_tests::Tmux;
using Clock = std::chrono::steady_clock;

// The path starts at KIVEXT_TESTS_DIR and comes back unquoted: callers wrap it in Quoted for a
// shell line and pass it bare as a process argument.
std::string fake(const char* name) {
  return (fs::path(KIVEXT_TESTS_DIR) / "fake_extensions" / name).string();
}

// The host runs as the pid written to <dir>/pid; its exit status lands in <dir>/exit.
class HostInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so start() is not reached without
    // tmux.
    if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
    ::setenv("LANG", "C.UTF-8", 1);
  }

  void start(const std::string& hostArgs) {
    // $$ is the inner shell's pid, and exec puts the host in that shell's place under the same
    // pid. Without the exec, hostPid() would name the shell and the signals of the tests would
    // miss the host.
    const std::string inner = "echo $$ > " + Quoted(pidFile().string()) + "; exec " +
                              Quoted(KIVEXT_HOST) + " --data-dir " +
                              Quoted((tmp_.path() / "data").string()) + " " + hostArgs;
    // The outer shell writes $? once the inner one is gone, so the file holds the host's own
    // status, or 128 plus the signal number if a signal killed it. The sleep keeps the window
    // alive, so tests can still read the screen after the host has left.
    const std::string command = "LANG=C.UTF-8 sh -c " + Quoted(escape(inner)) + "; echo $? > " +
                                Quoted(exitFile().string()) + "; sleep 600";
    auto started = tmux_.start(command);
    ASSERT_EQ(started.status, 0) << started.err;
  }

  // Waits at most wait for the host's exit; returns its status text ("" when it has not).
  std::string waitExit(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    // The shell creates the file before it writes the status: wait for the whole line.
    while (Clock::now() < deadline) {
      const std::string status = ReadFile(exitFile());
      if (!status.empty() && status.back() == '\n') return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The empty text differs from every status a test expects, so a timeout fails the comparison;
    // tests that accept any status compare with "" instead.
    return {};
  }

  // Call this once the host has shown something: the pid is written before the exec. A missing or
  // empty file gives 0, and kill() with pid 0 signals the caller's own process group.
  pid_t hostPid() { return std::atoi(ReadFile(pidFile()).c_str()); }
  fs::path pidFile() const { return tmp_.path() / "pid"; }
  fs::path exitFile() const { return tmp_.path() / "exit"; }

  // Quotes for the shell inside single quotes: ' becomes '\''.
  static std::string escape(const std::string& s) {
    std::string out;
    // The three parts close the quoted text, add a literal quote and open it again: it's becomes
    // it'\''s. The quotes that Quoted put around the paths in inner thus survive the outer shell
    // and reach the inner one.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }

  // Declared before tmux_ and so destroyed after it: the directory is still there while the tmux
  // object, whose shell writes into it, is taken down.
  TempDir tmp_;
  Tmux tmux_{"proc"};
};

TEST_F(HostInTmux, StartUpShowsWhatComesAndCtrlCEndsItAtOnce) {
  // This extension sends no valid frame and stays alive, so the handshake cannot finish. With a
  // timeout of 20 s, an exit within the second allowed below can come only from the Ctrl-C.
  start("--timeout 20000 -- sh -c 'echo garbage; echo oops >&2; exec sleep 30'");
  // Shown while the handshake still waits, long before its timeout.
  tmux_.waitFor("stderr: oops");
  tmux_.waitFor("!! malformed line from extension");
  // Taken before the key is sent, so the measured time includes tmux's delivery and up to one 20
  // ms poll of waitExit.
  const auto before = Clock::now();
  tmux_.keys("C-c");
  // The wait is longer than the 1 s bound below, so a slow host still yields its real status and
  // fails on the time alone.
  const std::string status = waitExit(std::chrono::milliseconds(5000));
  const auto took = Clock::now() - before;
  EXPECT_EQ(status, "1\n") << tmux_.screen();
  EXPECT_LT(took, std::chrono::milliseconds(1000)) << "the host took that long to leave";
  tmux_.waitFor("kivext-host: start-up given up (Ctrl-C)");
}

// However the host is ended, a process the extension left running is gone after it, also
// one that left the extension's process group and session.
struct GrandchildCase {
  const char* name;
  std::string extensionArgs;
  int sig;  // sent to the host; 0: Ctrl-C
  // The whole text of the exit file, with the newline that echo adds.
  const char* exitStatus;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the struct's bytes.
void PrintTo(const GrandchildCase& row, std::ostream* os) {
  *os << row.name;
}

// WithParamInterface has no Test base of its own, so it can join a fixture that has one;
// TestWithParam would bring in a second.
class GrandchildTest : public HostInTmux, public ::testing::WithParamInterface<GrandchildCase> {};

TEST_P(GrandchildTest, IsGoneAfterTheHostExits) {
  const auto& c = GetParam();
  start("-- " + Quoted(fake("leaves_a_child.sh")) + " " + c.extensionArgs);
  const std::string marker = "stderr: leaves-a-child: grandchild ";
  std::string s = tmux_.waitFor("ready: leaves-a-child");
  const std::size_t at = s.find(marker);
  ASSERT_NE(at, std::string::npos) << s;
  // atoi stops at the first character that is no digit, so the rest of the screen after the pid
  // does not matter.
  const pid_t grandchild = std::atoi(s.c_str() + at + marker.size());
  // A failed parse gives 0, and the kill() calls below would then reach the test's own process
  // group.
  ASSERT_GT(grandchild, 1) << s;
  // Signal 0 delivers nothing and only asks whether the pid exists. Without this check, a
  // grandchild that had not started would pass the final one.
  ASSERT_EQ(::kill(grandchild, 0), 0) << "the grandchild should be running now";
  if (c.sig == 0) {
    tmux_.keys("C-c");
  } else {
    ASSERT_EQ(::kill(hostPid(), c.sig), 0);
  }
  EXPECT_EQ(waitExit(std::chrono::milliseconds(20000)), c.exitStatus) << tmux_.screen();
  // Cleared so that the ESRCH checked below comes from this kill(). Any other error, such as
  // EPERM, would mean that the process still exists. A process that has exited but was not reaped
  // still answers signal 0, so it counts as outliving the host.
  errno = 0;
  EXPECT_EQ(::kill(grandchild, 0), -1) << "pid " << grandchild << " outlived the host";
  EXPECT_EQ(errno, ESRCH);
  // Cleans up after a failed check, so that the process does not linger past the test.
  if (::kill(grandchild, 0) == 0) ::kill(grandchild, SIGKILL);
}

// Ctrl-C arrives as a key and is an ordinary quit with status 0, while a signal sent from outside
// gives 128 plus its number: 128 + 15 = 143 for SIGTERM, 128 + 2 = 130 for SIGINT.
INSTANTIATE_TEST_SUITE_P(
    Ends, GrandchildTest,
    ::testing::Values(GrandchildCase{"setsid_ctrl_c", "setsid", 0, "0\n"},
                      GrandchildCase{"setsid_sigterm", "setsid", SIGTERM, "143\n"},
                      GrandchildCase{"setsid_sigint", "setsid", SIGINT, "130\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// The same steps as the Ctrl-C row of GrandchildTest, but the script gets no argument and so takes
// its default way of leaving the child.
TEST_F(HostInTmux, TheGrandchildIsGoneAfterTheHostExits) {
  start("-- " + Quoted(fake("leaves_a_child.sh")));
  const std::string marker = "stderr: leaves-a-child: grandchild ";
  std::string s = tmux_.waitFor("ready: leaves-a-child");
  const std::size_t at = s.find(marker);
  ASSERT_NE(at, std::string::npos) << s;
  const pid_t grandchild = std::atoi(s.c_str() + at + marker.size());
  ASSERT_GT(grandchild, 1) << s;
  ASSERT_EQ(::kill(grandchild, 0), 0) << "the grandchild should be running now";
  tmux_.keys("C-c");
  EXPECT_EQ(waitExit(std::chrono::milliseconds(20000)), "0\n") << tmux_.screen();
  errno = 0;
  EXPECT_EQ(::kill(grandchild, 0), -1) << "pid " << grandchild << " outlived the host";
  EXPECT_EQ(errno, ESRCH);
  if (::kill(grandchild, 0) == 0) ::kill(grandchild, SIGKILL);
}

TEST_F(HostInTmux, ADeadExtensionGetsABannerAndCanBeRestarted) {
  start("-- " + Quoted(fake("crashes.sh")));
  tmux_.waitFor("ready: crashes 1");
  tmux_.type("/boom");
  tmux_.keys("Enter");
  std::string s = tmux_.waitFor("The extension was killed by signal 11");
  EXPECT_NE(s.find(":restart"), std::string::npos) << s;
  // Nothing is sent to a dead extension: no broken-pipe reports pile up.
  tmux_.type("/again");
  tmux_.keys("Enter");
  s = tmux_.waitFor("the extension is not running; nothing was sent");
  EXPECT_EQ(s.find("Broken pipe"), std::string::npos) << s;
  tmux_.type(":restart");
  tmux_.keys("Enter");
  tmux_.waitFor("No panel is open");
  // Read afresh once the restart has shown, to check that the banner went away with it.
  s = tmux_.screen();
  EXPECT_EQ(s.find("The extension was killed"), std::string::npos) << s;
  tmux_.keys("C-c");
  // Any status will do here; the check is that the host leaves at all.
  EXPECT_NE(waitExit(std::chrono::milliseconds(20000)), "") << tmux_.screen();
}

TEST_F(HostInTmux, SigtermNeverExitsZero) {
  start("-- " + Quoted(KIVEXT_TODO_PANEL));
  tmux_.waitFor("ready: todo-panel");
  ASSERT_EQ(::kill(hostPid(), SIGTERM), 0);
  // 128 + 15. The extension itself ends with status 0, as the next line shows, and that must not
  // hide the signal from whoever started the host.
  EXPECT_EQ(waitExit(std::chrono::milliseconds(20000)), "143\n") << tmux_.screen();
  tmux_.waitFor("kivext-host: the extension exited with status 0");
}

// What a host sends on its own, typed at the prompt: a turn, tool calls through the tool_call
// intercept (one rewritten, one blocked, one called directly), an intercept and an event.
TEST_F(HostInTmux, TurnsToolsEventsAndInterceptsFromThePrompt) {
  start("-- " + Quoted(KIVEXT_FAKE_WATCHER));
  tmux_.waitFor("ready: watcher 1");
  // Waiting for the answer to one line before entering the next keeps the exchanges from mixing on
  // the screen.
  auto enter = [&](const std::string& line) {
    tmux_.type(line);
    tmux_.keys("Enter");
  };
  enter(":turn My password is hunter2");
  tmux_.waitFor("turn 1: the assistant message is replaced by \"[redacted]\"");
  tmux_.waitFor("event turn_end step 1 stop \"end_turn\"");
  // The result carries the text of the intercept, not the one typed, which shows that the
  // rewritten arguments reached the tool.
  enter(R"(:tool echo {"text":"original"})");
  tmux_.waitFor(R"(tool echo -> {"text":"rewritten"})");
  enter(":tool delete_all {}");
  tmux_.waitFor("tool delete_all: blocked, not called: too dangerous");
  // The same call as the one just blocked; with the "!" it skips the intercept and reaches the
  // tool.
  enter(":tool! delete_all {}");
  tmux_.waitFor("tool delete_all -> deleted nothing");
  enter(R"(:intercept turn_start {"step":3})");
  tmux_.waitFor("intercept turn_start -> blocked: three turns are enough");
  // No step is given, so the event shows step 0.
  enter(R"(:event turn_end {"stop":"by hand"})");
  tmux_.waitFor("event turn_end step 0 stop \"by hand\"");
  // A field the event does not have is refused with a report.
  enter(R"(:event turn_end {"name":"x"})");
  tmux_.waitFor("!! :event: unknown field \"name\"");
  tmux_.keys("C-c");
  EXPECT_EQ(waitExit(std::chrono::milliseconds(20000)), "0\n") << tmux_.screen();
}

// --log writes every frame both ways in the transcript's format, unmasked, in either mode.
TEST_F(HostInTmux, LogGetsEveryFrameBothWays) {
  const fs::path log = tmp_.path() / "frames.log";
  // --run invokes the command at start-up, which makes it the first request and gives it the id
  // "1" expected below.
  start("--log " + Quoted(log.string()) + " --run /todo -- " + Quoted(KIVEXT_TODO_PANEL));
  tmux_.waitFor("Todos (0/1 done)");
  tmux_.keys("Down");
  tmux_.keys("C-c");
  EXPECT_EQ(waitExit(std::chrono::milliseconds(20000)), "0\n") << tmux_.screen();
  // Read after the host's exit, when the shutdown frames and the closing status line are in it
  // too.
  const std::string text = ReadFile(log);
  std::size_t from = 0;
  // Each search starts where the last match ended, so the texts must come in this order. Several
  // may lie in one line: data_dir is found further on in the hello_ack frame.
  for (const std::string& expected : std::vector<std::string>{
           "< {\"type\":\"ready\"}", "> {\"type\":\"hello_ack\"",
           "\"data_dir\":\"" + (tmp_.path() / "data").string() + "\"",
           "> {\"type\":\"command_invoked\",\"id\":\"1\",\"name\":\"todo\"}",
           "< {\"type\":\"command_response\",\"id\":\"1\",\"action\":\"open_panel\"",
           "┌─ Todos (0/1 done)",
           "> {\"type\":\"panel_key\",\"panel_id\":\"todos-main\",\"key\":\"down\"}",
           "> {\"type\":\"shutdown\"}", "< {\"type\":\"shutdown_ack\"}",
           "== the extension exited with status 0"}) {
    const std::size_t at = text.find(expected, from);
    EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << expected << "\n" << text;
    // A miss leaves the position alone, so one missing text does not make the later ones fail with
    // it.
    if (at != std::string::npos) from = at + expected.size();
  }
  // The render of the key may come before or after the shutdown went out.
  EXPECT_NE(text.find("< {\"type\":\"panel_render\""), std::string::npos) << text;
}

TEST(ScriptLogTest, GetsTheFramesWithTheRealValues) {
  TempDir tmp;
  const fs::path log = tmp.path() / "frames.log";
  const fs::path script = tmp.path() / "script";
  // The temporary stream closes at the end of the statement, so the script is on disk before the
  // host starts.
  std::ofstream(script) << "command todo\n";
  const auto r =
      host_tests::RunProcess({KIVEXT_HOST, "--data-dir", (tmp.path() / "data").string(), "--log",
                              log.string(), "--script", script.string(), "--", KIVEXT_TODO_PANEL});
  ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("> {\"type\":\"command_invoked\",\"id\":\"1\",\"name\":\"todo\"}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"data_dir\":\"" + (tmp.path() / "data").string() + "\""), std::string::npos)
      << text;
  EXPECT_EQ(text.find("<DATA_DIR>"), std::string::npos) << text;
  EXPECT_NE(r.out.find("<DATA_DIR>"), std::string::npos) << "the transcript itself stays masked";
  // The directory "no" does not exist, so the log cannot be created. The host must then fail
  // instead of running without it; /dev/null serves as an empty script.
  const auto bad =
      host_tests::RunProcess({KIVEXT_HOST, "--log", (tmp.path() / "no" / "such").string(),
                              "--script", "/dev/null", "--", KIVEXT_TODO_PANEL});
  EXPECT_TRUE(bad.exitedWith(1));
  EXPECT_NE(bad.out.find("!! cannot write the log "), std::string::npos) << bad.out;
}

// The log stamps every line with the time since the start and follows each reply with the
// request it answers and the time that took; --fake-clock makes every time 0.
TEST(ScriptLogTest, StampsEveryLineAndPairsEachReply) {
  TempDir tmp;
  const fs::path script = tmp.path() / "script";
  std::ofstream(script) << "command todo\ntool todo_manage {\"action\":\"list\"}\n";
  // Both rounds check the form of the stamps; the exact lines are compared only under the fake
  // clock, since real times vary.
  for (const bool fakeClock : {true, false}) {
    const fs::path log = tmp.path() / (fakeClock ? "fake.log" : "real.log");
    std::vector<std::string> args = {KIVEXT_HOST,    "--data-dir", (tmp.path() / "data").string(),
                                     "--log",        log.string(), "--script",
                                     script.string()};
    // This has to come before the "--": what follows that belongs to the extension's command line.
    if (fakeClock) args.push_back("--fake-clock");
    args.insert(args.end(), {"--", KIVEXT_TODO_PANEL});
    const auto r = host_tests::RunProcess(args);
    ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;
    EXPECT_EQ(r.out.find(" ms "), std::string::npos) << "the transcript itself has no times";
    const std::string text = ReadFile(log);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      const std::size_t ms = line.find(" ms ");
      // Only blanks and digits may precede the unit. In "      0 ms > {", " ms " is found at 7 and
      // the first other character is the m at 8, which is 7 + 1.
      EXPECT_TRUE(ms != std::string::npos && ms > 0 &&
                  line.find_first_not_of(" 0123456789") == ms + 1)
          << line;
    }
    if (!fakeClock) continue;
    std::size_t from = 0;
    // The ids count requests across kinds: the command is "1" and the tool call after it "2". A
    // text that ends in a newline fixes the line to its end; the one ending in a comma leaves the
    // rest of the frame open.
    for (const std::string expected :
         {"      0 ms > {\"type\":\"command_invoked\",\"id\":\"1\",\"name\":\"todo\"}\n",
          "      0 ms < {\"type\":\"command_response\",\"id\":\"1\",",
          "      0 ms == reply to /todo (id \"1\") after 0 ms\n",
          "      0 ms == reply to tool todo_manage (id \"2\") after 0 ms\n"}) {
      const std::size_t at = text.find(expected, from);
      EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << expected << "\n" << text;
      if (at != std::string::npos) from = at + expected.size();
    }
  }
}

// What the host reports by itself (an action, a schema warning) is in the log too, and a
// problem of the extension's lines once, as in the transcript.
TEST(ScriptLogTest, GetsTheHostsOwnReports) {
  const struct {
    const char* name;
    std::string extension;
    std::string script;
    std::vector<std::string> logged;  // in the log, after the stamp
  } cases[] = {
      {"a schema warning",
       KIVEXT_TODO_PANEL,
       "tool todo_manage {\"action\":\"purge\"}\n",
       {" ms == tool todo_manage {\"action\":\"purge\"}\n",
        " ms !! the arguments break the schema of todo_manage: "}},
      {"lines that break the protocol", fake("misbehaves.sh"), "", {" ms !! "}},
  };
  // Counts occurrences, moving on one character after each match; neither text searched for below
  // can overlap itself.
  auto count = [](const std::string& in, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path log = tmp.path() / "frames.log";
    const fs::path script = tmp.path() / "script";
    std::ofstream(script) << c.script;
    const auto r =
        host_tests::RunProcess({KIVEXT_HOST, "--data-dir", (tmp.path() / "data").string(), "--log",
                                log.string(), "--script", script.string(), "--", c.extension});
    const std::string text = ReadFile(log);
    for (const auto& want : c.logged) {
      EXPECT_NE(text.find(want), std::string::npos) << c.name << ": " << want << "\n" << text;
    }
    // Without this, a run that reported nothing would pass the comparison below as 0 against 0.
    EXPECT_GT(count(r.out, "\n!! "), 0u) << c.name << "\n" << r.out;
    // In the transcript a report starts its line, in the log it follows the stamp. A report logged
    // twice would give 2 against 1 here.
    EXPECT_EQ(count(text, " ms !! "), count(r.out, "\n!! ")) << c.name << "\n"
                                                             << text << "\n--\n"
                                                             << r.out;
  }
}

// Under a flood the log stops at its cap, at the end of a line, and says so in its last line;
// the run goes on without it.
TEST(ScriptLogTest, StopsAtItsCapSayingWhy) {
  TempDir tmp;
  const fs::path log = tmp.path() / "frames.log";
  const fs::path script = tmp.path() / "script";
  std::ofstream(script) << "command waits\n";
  // The callback drops the output, so the test does not hold the flooded transcript, and a host
  // that does not end is given up after 60 s.
  const auto r = host_tests::StreamProcess(
      {KIVEXT_HOST, "--data-dir", (tmp.path() / "data").string(), "--log", log.string(),
       "--log-max", "64K", "--timeout", "2000", "--script", script.string(), "--",
       fake("floods.sh")},
      [](pid_t, std::string_view) {}, std::chrono::seconds(60));
  ASSERT_FALSE(r.hung);
  // The command gets no answer within its 2000 ms, which makes the run a failure; reaching the
  // log's cap does not end it.
  EXPECT_TRUE(r.exitedWith(1)) << "wait status " << r.status;
  const std::string text = ReadFile(log);
  // 64K is 65536 bytes, and the closing line counts towards them.
  EXPECT_LE(text.size(), 64u * 1024);
  // More than 61440 bytes shows that the log stopped because of the cap and not well before it.
  EXPECT_GT(text.size(), 60u * 1024) << text;
  const std::string last =
      "== the log stops here: it reached its limit of 65536 bytes (--log-max raises it)\n";
  // The min below keeps the offset from wrapping around when the text is shorter than 300 bytes:
  // it is then shown from its start.
  ASSERT_TRUE(text.ends_with(last))
      << text.substr(text.size() - std::min<std::size_t>(text.size(), 300));
  const std::string before = text.substr(0, text.size() - last.size());
  // With the closing line taken off, the log must end in a complete flood frame and its newline;
  // one cut at the byte limit would fail here.
  EXPECT_TRUE(before.ends_with("{\"type\":\"notify\",\"level\":\"info\",\"message\":\"flood\"}\n"))
      << "whole lines only";
}

}  // namespace

#else
// Shares its suite name with the fixture above, which is possible because the preprocessor keeps
// just one of the two. A build without the programs thus reports a skipped test instead of none.
TEST(HostInTmux, NeedsTheBuiltPrograms) {
  GTEST_SKIP() << "kivext-host or todo-panel is not part of this build";
}
#endif
