// An extension that breaks the protocol, hangs or dies is reported clearly and never hangs
// the host. The fake extensions are small shell scripts in tests/fake_extensions/.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>

#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "host_process.hpp"

#ifdef KIVEXT_HOST

namespace {

namespace fs = std::filesystem;
using host_tests::RunProcess;
using host_tests::TempDir;

std::string fake(const char* name) {
  return (fs::path(KIVEXT_TESTS_DIR) / "fake_extensions" / name).string();
}

struct BadCase {
  const char* name;
  std::vector<std::string> extension;  // the command line after "--"
  std::string script;                  // given on stdin
  std::vector<std::string> expected;   // texts the transcript must hold, in this order
  int exitCode;
  std::vector<std::string> absent = {};  // texts the transcript must not hold
  // The host's --timeout; a row that sets it far beyond its run also bounds how long the run
  // may take, which shows that no wait ran out.
  int timeoutMs = 1500;
  std::chrono::seconds endsWithin{0};
  std::vector<std::string> hostArgs = {};  // before the script's
};

// Names the row in test output.
void PrintTo(const BadCase& row, std::ostream* os) {
  *os << row.name;
}

class BadExtensionTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadExtensionTest, IsReportedAndTheHostEnds) {
  const auto& c = GetParam();
  TempDir tmp;
  const fs::path script = tmp.path() / "script";
  std::ofstream(script) << c.script;
  std::vector<std::string> args = {KIVEXT_HOST,
                                   "--data-dir",
                                   (tmp.path() / "data").string(),
                                   "--timeout",
                                   std::to_string(c.timeoutMs),
                                   "--quiet",
                                   "100",
                                   "--script",
                                   script.string()};
  args.insert(args.end(), c.hostArgs.begin(), c.hostArgs.end());
  args.push_back("--");
  args.insert(args.end(), c.extension.begin(), c.extension.end());

  const auto started = std::chrono::steady_clock::now();
  // A wait that runs out still ends before the watchdog, so a row failing its bound shows
  // its transcript.
  const auto r = RunProcess(args, std::chrono::seconds(60 + 2 * c.timeoutMs / 1000));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.hung) << "the host hung\n" << r.out << r.err;
  if (c.endsWithin.count() != 0) {
    EXPECT_LT(took, c.endsWithin) << "a wait ran out\n" << r.out;
  }
  EXPECT_TRUE(r.exitedWith(c.exitCode)) << "wait status " << r.status << "\n" << r.out << r.err;
  std::size_t from = 0;
  for (const auto& text : c.expected) {
    const std::size_t at = r.out.find(text, from);
    EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << text << "\n" << r.out;
    if (at != std::string::npos) from = at + text.size();
  }
  for (const auto& text : c.absent) {
    EXPECT_EQ(r.out.find(text), std::string::npos) << "should not be there: " << text << "\n"
                                                   << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fakes, BadExtensionTest,
    ::testing::Values(
        BadCase{"never_ready",
                {fake("never_ready.sh")},
                "command never\n",
                {"< {\"type\":\"hello\",\"name\":\"never-ready\"",
                 "== the extension was killed by signal 15 (Terminated)",
                 "!! the extension sent no \"ready\" frame within 1500 ms"},
                1},
        BadCase{"exits_at_once",
                {fake("exits_at_once.sh")},
                "",
                {"stderr: exits-at-once: cannot start: no configuration",
                 "== the extension exited with status 3",
                 "!! the extension exited with status 3 before it sent \"ready\""},
                1},
        BadCase{"misbehaves",
                {fake("misbehaves.sh")},
                "",
                {"< this is no frame", "!! malformed line from extension: ",
                 "!! unknown frame type \"mystery\" from extension", "!! bad panel_render frame: ",
                 "!! line of 70000000 bytes from extension is longer than the limit of 67108864",
                 "< {\"type\":\"notify\",\"level\":\"info\",\"message\":\"still here\"}",
                 "< {\"type\":\"shutdown_ack\"}", "== the extension exited with status 0"},
                1},
        BadCase{"ignores_shutdown",
                {fake("ignores_shutdown.sh")},
                "command anything\n",
                {"!! no command_response for id \"1\" within 1500 ms", "> {\"type\":\"shutdown\"}",
                 "== the extension was killed by signal 9 (Killed)",
                 "!! the extension sent no shutdown_ack within 1500 ms and did not exit within "
                 "3000 ms after its input was closed; the host ended it with SIGKILL",
                 "!! no shutdown_ack"},
                1},
        BadCase{"crashes",
                {fake("crashes.sh")},
                "command boom\ncommand again\n",
                {"stderr: crashes: about to crash",
                 "== the extension was killed by signal 11 (Segmentation fault)",
                 "!! the extension ended without sending command_response for id \"1\"",
                 "== command again", "!! the extension has ended; action skipped"},
                1},
        // A frame cut part-way is the last one: nothing is glued to the half-written line.
        BadCase{
            "reads_slowly",
            {fake("reads_slowly.sh")},
            "tool big {\"text\":\"" + std::string(300000, 'a') + "\"}\ncommand after\n",
            {"!! write to extension: it is not reading its input; ",
             " bytes of the frame were written, so its input is closed and nothing more is sent",
             "== command after",
             "!! a frame to the extension was cut off part-way; action skipped"},
            1,
            {"> {\"type\":\"command_invoked\"", "> {\"type\":\"shutdown\"}"}},
        // A reply too long to read answers its request at once, with the limit named, and the
        // next request is answered as ever.
        BadCase{"command_reply_too_long",
                {fake("answers_too_long.sh")},
                "command big\ncommand small\n",
                {"== command big",
                 "!! a command_response for id \"1\" of 70000000 bytes is longer than the limit "
                 "of 67108864 bytes; skipped",
                 "== command small", "< {\"type\":\"command_response\",\"id\":\"2\"",
                 "== the extension exited with status 0"},
                1,
                {"within 60000 ms"},
                60000,
                std::chrono::seconds(20)},
        BadCase{"tool_result_too_long",
                {fake("answers_too_long.sh")},
                "tool big {}\ntool small {}\n",
                {"== tool big {}",
                 "!! a tool_result for id \"1\" of 70000000 bytes is longer than the limit of "
                 "67108864 bytes; skipped",
                 "== tool small {}", "< {\"type\":\"tool_result\",\"id\":\"2\"",
                 "== the extension exited with status 0"},
                1,
                {"within 60000 ms"},
                60000,
                std::chrono::seconds(20)},
        // An intercept's answer is lost: the tool is not called, the turn ends there.
        BadCase{
            "intercept_answer_too_long",
            {fake("answers_too_long.sh")},
            "call guarded {}\ncall small {}\nturn hello\nturn again\n",
            {"== call guarded {}",
             "!! an event_intercept_response for id \"2\" of 70000000 bytes is longer than "
             "the limit of 67108864 bytes; skipped",
             "== tool guarded: not called, the answer to its intercept was too long to read",
             "== call small {}", "< {\"type\":\"tool_result\",\"id\":\"3\"", "== turn \"hello\"",
             "== turn 1: ended, the answer to its intercept was too long to read",
             "== turn 2 done in ", "== the extension exited with status 0"},
            1,
            {"within 60000 ms", "> {\"type\":\"tool_call\",\"id\":\"1\""},
            60000,
            std::chrono::seconds(20)},
        // A strict script takes a render too long to read for the key's answer.
        BadCase{"render_too_long",
                {fake("answers_too_long.sh")},
                "command panel\nkey down\ncommand small\n",
                {"== key down",
                 "!! a panel_render of 70000000 bytes is longer than the limit of 67108864 "
                 "bytes; skipped",
                 "== command small", "< {\"type\":\"command_response\",\"id\":\"2\"",
                 "== the extension exited with status 0"},
                1,
                {"within 60000 ms"},
                60000,
                std::chrono::seconds(20),
                {"--strict"}},
        // Answers shutdown, then exits with status 3: the host's status says it too.
        BadCase{"exits_3_after_shutdown",
                {"/bin/sh", "-c",
                 "printf '%s\\n' '{\"type\":\"hello\",\"name\":\"exits-3\",\"version\":\"1\"}' "
                 "'{\"type\":\"ready\"}'; read -r ack; read -r line; "
                 "printf '%s\\n' '{\"type\":\"shutdown_ack\"}'; exit 3"},
                "",
                {"< {\"type\":\"shutdown_ack\"}", "== the extension exited with status 3"},
                1},
        // A handler still running at the shutdown: the runtime's end waits 2 s for it, and the
        // host waits longer than that, so the extension exits by itself.
        BadCase{
            "handler_outlasting_shutdown",
            {KIVEXT_SLOW_EXTENSION},
            "command sleep 5000\n",
            {"!! no command_response for id \"1\" within 1500 ms", "< {\"type\":\"shutdown_ack\"}",
             "stderr: [slow] abandoned 1 request", "== the extension exited with status 0"},
            1,
            {"the host ended it"}},
        // The shutdown_ack comes, the exit does not: the message names the wait that ran out.
        BadCase{"acks_but_does_not_exit",
                {"/bin/sh", "-c",
                 "printf '%s\\n' '{\"type\":\"hello\",\"name\":\"lingers\",\"version\":\"1\"}' "
                 "'{\"type\":\"ready\"}'; read -r ack; read -r line; trap '' TERM; "
                 "printf '%s\\n' '{\"type\":\"shutdown_ack\"}'; exec sleep 60"},
                "",
                {"< {\"type\":\"shutdown_ack\"}",
                 "!! the extension did not exit within 3000 ms after its shutdown_ack; the host "
                 "ended it with SIGKILL"},
                1},
        // Frames that answer nothing and a line meant for the terminal itself: reported, and
        // the line's control characters written escaped.
        BadCase{"answers_nothing",
                {"/bin/sh", "-c",
                 R"(say() { printf '%s\n' "$1"; }
say '{"type":"hello","name":"answers-nothing","version":"1"}'; say '{"type":"ready"}'
read -r ack; read -r request
printf '\033[2J\033]0;pwned\007\n'
say '{"type":"hello","name":"again","version":"2"}'; say '{"type":"ready"}'
say '{"type":"command_response","id":"9","action":"noop"}'
say '{"type":"shutdown_ack"}'
say '{"type":"command_response","id":"1","action":"noop"}'
say '{"type":"command_response","id":"1","action":"noop"}'
while read -r line; do
  case "$line" in *'"shutdown"'*) say '{"type":"shutdown_ack"}'; exit 0 ;; esac
done)"},
                "command go\n",
                {"< \\u001b[2J\\u001b]0;pwned\\u0007\n", "!! malformed line from extension",
                 "!! a second hello frame", "!! a second ready frame",
                 "!! a command_response for id \"9\", which the host never sent",
                 "!! a shutdown_ack the host did not ask for",
                 "!! a second reply for id \"1\" (command_response)",
                 "== the extension exited with status 0"},
                1,
                {"\x1b", "\x07"}},
        // A closed panel gets no keys, and a render of it is reported, not drawn.
        BadCase{"closed_panel",
                {KIVEXT_TODO_PANEL},
                "command todo\nclose\nkey down\ntool todo_manage "
                "{\"action\":\"add\",\"title\":\"x\"}\n",
                {"== key down", "!! panel \"todos-main\" is closed; the key is not sent",
                 "< {\"type\":\"panel_render\"",
                 "!! a panel_render for panel \"todos-main\", which the host closed\n< "},
                1,
                {"> {\"type\":\"panel_key\"", "│ › □ x"}},
        BadCase{"not_found",
                {"kivext-no-such-extension"},
                "",
                {"!! cannot find kivext-no-such-extension in PATH"},
                1},
        BadCase{"not_executable",
                {(fs::path(KIVEXT_TESTS_DIR) / "golden" / "load_errors.script").string()},
                "",
                {"not an executable file"},
                1}),
    [](const auto& row) { return std::string(row.param.name); });

// The host keeps the extension's name out of the path it builds: "../misbehaves" becomes one
// directory, inside the host's own.
TEST(BadExtensionNameTest, StaysInsideTheDataDirectory) {
  TempDir tmp;
  const std::string xdg = (tmp.path() / "xdg").string();
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  const auto r = RunProcess(
      {KIVEXT_HOST, "--timeout", "1500", "--script", "/dev/null", "--", fake("misbehaves.sh")},
      std::chrono::seconds(60));
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_FALSE(r.hung);
  EXPECT_TRUE(fs::exists(tmp.path() / "xdg" / "kivext-host" / ".._misbehaves" / "seen")) << r.out;
  EXPECT_FALSE(fs::exists(tmp.path() / "xdg" / "misbehaves"));
}

// Whether the extension exits by itself or answers shutdown, the process it left running in
// its process group is gone once the host has exited.
struct GroupCase {
  const char* name;
  std::vector<std::string> extensionArgs;
  std::string script;
  int exitCode;
};

void PrintTo(const GroupCase& row, std::ostream* os) {
  *os << row.name;
}

class ProcessGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ProcessGroupTest, TheGrandchildDoesNotOutliveTheHost) {
  const auto& c = GetParam();
  TempDir tmp;
  const fs::path script = tmp.path() / "script";
  std::ofstream(script) << c.script;
  std::vector<std::string> args = {KIVEXT_HOST,     "--data-dir", (tmp.path() / "data").string(),
                                   "--timeout",     "3000",       "--script",
                                   script.string(), "--",         fake("leaves_a_child.sh")};
  args.insert(args.end(), c.extensionArgs.begin(), c.extensionArgs.end());
  const auto r = RunProcess(args, std::chrono::seconds(60));
  ASSERT_FALSE(r.hung) << r.out << r.err;
  EXPECT_TRUE(r.exitedWith(c.exitCode)) << "wait status " << r.status << "\n" << r.out;

  const std::string marker = "stderr: leaves-a-child: grandchild ";
  const std::size_t at = r.out.find(marker);
  ASSERT_NE(at, std::string::npos) << r.out;
  const pid_t grandchild = std::atoi(r.out.c_str() + at + marker.size());
  ASSERT_GT(grandchild, 1) << r.out;
  EXPECT_NE(r.out.find("== the host ended the processes the extension left running in its "
                       "process group (SIGTERM)"),
            std::string::npos)
      << r.out;
  // The host reaps what it ends, so the pid is free again, not a zombie.
  errno = 0;
  EXPECT_EQ(::kill(grandchild, 0), -1) << "pid " << grandchild << " is still there";
  EXPECT_EQ(errno, ESRCH);
  if (::kill(grandchild, 0) == 0) ::kill(grandchild, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Group, ProcessGroupTest,
    ::testing::Values(GroupCase{"after_shutdown_ack", {}, "", 0},
                      GroupCase{"after_exiting_by_itself", {"exit"}, "command go\n", 1},
                      // Out of the group and the session: ended as the host's own child.
                      GroupCase{"left_the_session", {"setsid"}, "", 0},
                      GroupCase{
                          "left_the_session_and_exited", {"setsid", "exit"}, "command go\n", 1}),
    [](const auto& row) { return std::string(row.param.name); });

// A relative --data-dir needs the working directory; when it is gone the host stops before it
// starts the extension, instead of putting the directory at the root.
TEST(DataDirTest, RelativeWithoutAWorkingDirectoryStops) {
  TempDir tmp;
  const std::string gone = (tmp.path() / "gone").string();
  const auto r = RunProcess({"/bin/sh", "-c",
                             "mkdir \"$1\" && cd \"$1\" && rmdir \"$1\" && exec \"$2\" --data-dir "
                             "notes --script /dev/null -- \"$3\"",
                             "sh", gone, KIVEXT_HOST, fake("misbehaves.sh")},
                            std::chrono::seconds(60));
  ASSERT_FALSE(r.hung);
  EXPECT_TRUE(r.exitedWith(1)) << "wait status " << r.status << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("!! --data-dir notes is relative, and the working directory is unknown "
                       "(getcwd: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("== start"), std::string::npos) << "the extension was started\n" << r.out;
}

TEST(HostUsageTest, ExplainsItself) {
  auto help = RunProcess({KIVEXT_HOST, "--help"});
  EXPECT_TRUE(help.exitedWith(0));
  EXPECT_NE(help.out.find("Usage: kivext-host [options] -- EXTENSION [ARGS...]"),
            std::string::npos);
  auto version = RunProcess({KIVEXT_HOST, "--version"});
  EXPECT_TRUE(version.exitedWith(0));
  EXPECT_EQ(version.out.rfind("kivext-host ", 0), 0u) << version.out;
  auto bad = RunProcess({KIVEXT_HOST, "--timeout", "soon", "--", "x"});
  EXPECT_TRUE(bad.exitedWith(2));
  EXPECT_NE(bad.err.find("--timeout wants a number of milliseconds"), std::string::npos) << bad.err;
  auto none = RunProcess({KIVEXT_HOST});
  EXPECT_TRUE(none.exitedWith(2));
  EXPECT_NE(none.err.find("no extension given"), std::string::npos) << none.err;
}

}  // namespace

#else
TEST(BadExtensionTest, NeedsTheHost) {
  GTEST_SKIP() << "kivext-host is not part of this build";
}
#endif
