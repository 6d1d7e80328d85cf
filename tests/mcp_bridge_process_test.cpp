// kivext-mcp as a process: how it ends (the client closes stdin, SIGTERM, SIGINT, the
// extension crashes or never gets ready), what reaches its stdout (MCP messages alone) and
// stderr (prefixed diagnostics), and the bounds on what the client sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <kivext/json/reader.hpp>

#include "host_process.hpp"
#include "mcp_process.hpp"

#if defined(KIVEXT_MCP) && defined(KIVEXT_TODO_PANEL)

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using host_tests::TempDir;
using std::chrono::milliseconds;

constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

std::string fake(const char* name) {
  return (fs::path(KIVEXT_TESTS_DIR) / "fake_extensions" / name).string();
}

bool processAlive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::string stat = host_tests::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// kivext-mcp with its three standard streams on pipes.
class Bridge : public mcp_tests::McpProcess {
 public:
  explicit Bridge(std::vector<std::string> args) : McpProcess(withBridge(std::move(args)), {}) {}

 private:
  static std::vector<std::string> withBridge(std::vector<std::string> args) {
    args.insert(args.begin(), KIVEXT_MCP);
    return args;
  }
};

bool isJsonRpc(const std::string& line) {
  kivext::json::Reader r(line);
  return r.Skip().ok() && r.Finish().ok() && line.find(R"("jsonrpc":"2.0")") != std::string::npos;
}

struct EndCase {
  const char* name;
  int sig;  // 0: the client closes stdin
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class BridgeEndTest : public ::testing::TestWithParam<EndCase> {};

// However the bridge is asked to stop, the extension is shut down, what it left running in
// its process group is ended, and the bridge exits 0.
TEST_P(BridgeEndTest, ShutsTheExtensionDownAndEndsItsGroup) {
  TempDir tmp;
  Bridge b({"--data-dir", tmp.path().string(), "--", fake("leaves_a_child.sh")});
  ASSERT_TRUE(b.Send(kInitialize));
  auto init = b.ReadLine();
  ASSERT_TRUE(init) << b.err();
  EXPECT_NE(init->find(R"("serverInfo":{"name":"leaves-a-child","version":"1"})"),
            std::string::npos)
      << *init;
  ASSERT_TRUE(b.AwaitStderr("grandchild "));
  const std::string err = b.err();
  const pid_t grandchild = std::stoi(err.substr(err.find("grandchild ") + 11));
  EXPECT_TRUE(processAlive(grandchild));
  // The extension's own stderr comes prefixed with its name.
  EXPECT_NE(err.find("[leaves_a_child.sh] leaves-a-child: grandchild"), std::string::npos) << err;

  if (GetParam().sig == 0) {
    b.CloseStdin();
  } else {
    ::kill(b.pid(), GetParam().sig);
  }
  auto status = b.Wait();
  ASSERT_TRUE(status) << "the bridge did not exit; stderr: " << b.err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << " " << b.err();
  EXPECT_FALSE(processAlive(grandchild));
  EXPECT_TRUE(b.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, BridgeEndTest,
                         ::testing::Values(EndCase{"StdinClosed", 0}, EndCase{"Sigterm", SIGTERM},
                                           EndCase{"Sigint", SIGINT}),
                         [](const auto& row) { return std::string(row.param.name); });

// An extension that exits while a process it started still holds its pipes shows no end on
// them: the bridge notices the exit itself, says so, ends what is left and exits 1.
TEST(BridgeProcessTest, AnExtensionThatExitsWhileItsChildHoldsThePipesEndsTheBridge) {
  TempDir tmp;
  Bridge b({"--data-dir", tmp.path().string(), "--", fake("leaves_a_child.sh"), "exit_now"});
  ASSERT_TRUE(b.AwaitStderr("grandchild ")) << b.err();
  const std::string err = b.err();
  const pid_t grandchild = std::stoi(err.substr(err.find("grandchild ") + 11));
  auto status = b.Wait();
  ASSERT_TRUE(status) << "the bridge did not exit; stderr: " << b.err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << " " << b.err();
  EXPECT_NE(b.err().find("kivext-mcp: the extension exited with status 0; the bridge exits"),
            std::string::npos)
      << b.err();
  EXPECT_FALSE(processAlive(grandchild));
}

// A client that stops reading does not keep SIGTERM from ending the bridge and its extension.
TEST(BridgeProcessTest, SigtermEndsTheBridgeWhileTheClientDoesNotRead) {
  TempDir tmp;
  Bridge b({"--data-dir", tmp.path().string(), "--", KIVEXT_TODO_PANEL});
  ASSERT_TRUE(b.Send(kInitialize));
  ASSERT_TRUE(b.ReadLine());
  // Far more answers than the pipe to the client holds, and fewer requests than the pipe
  // from it does, so that the bridge is left waiting for the client.
  std::string lists;
  for (int i = 0; i < 1000; ++i) {
    lists += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) + R"(,"method":"tools/list"})";
    lists += '\n';
  }
  ASSERT_LT(lists.size(), 65536u);
  ASSERT_TRUE(b.Send(lists.substr(0, lists.size() - 1)));
  ASSERT_EQ(::kill(b.pid(), SIGTERM), 0);
  auto status = b.WaitWithoutReading(milliseconds(20000));
  ASSERT_TRUE(status) << "the bridge did not exit; stderr: " << b.err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_NE(b.err().find("kivext-mcp: stopping on SIGTERM"), std::string::npos) << b.err();
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = host_tests::ReadFile(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    if (std::stoi(stat.substr(stat.find(' ', close + 2) + 1)) == pid) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

// A client that has stopped reading and then closes stdin ends the bridge and its extension
// all the same, though the bridge, waiting for room on stdout, reads no more of stdin.
TEST(BridgeProcessTest, TheEndOfInputEndsTheBridgeWhileTheClientDoesNotRead) {
  TempDir tmp;
  Bridge b({"--data-dir", tmp.path().string(), "--", KIVEXT_TODO_PANEL});
  ASSERT_TRUE(b.Send(kInitialize));
  ASSERT_TRUE(b.ReadLine());
  const std::vector<pid_t> kids = childrenOf(b.pid());
  ASSERT_EQ(kids.size(), 1u);
  std::string lists;
  for (int i = 0; i < 1000; ++i) {
    lists += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) + R"(,"method":"tools/list"})";
    lists += '\n';
  }
  ASSERT_TRUE(b.Send(lists.substr(0, lists.size() - 1)));
  b.CloseStdin();
  auto status = b.WaitWithoutReading(milliseconds(30000));
  ASSERT_TRUE(status) << "the bridge did not exit; stderr: " << b.err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << " " << b.err();
  EXPECT_FALSE(processAlive(kids[0]));
  EXPECT_NE(b.err().find("kivext-mcp: the client has closed its input and read nothing for"),
            std::string::npos)
      << b.err();
}

struct StartFailure {
  const char* name;
  const char* extension;
  const char* stderrHas;
};

void PrintTo(const StartFailure& c, std::ostream* os) {
  *os << c.name;
}

class BridgeStartFailureTest : public ::testing::TestWithParam<StartFailure> {};

// An extension that cannot be started, or does not finish starting, ends the bridge with
// status 1, a diagnostic, and nothing on stdout.
TEST_P(BridgeStartFailureTest, ExitsOneSayingWhy) {
  TempDir tmp;
  Bridge b({"--timeout", "300", "--data-dir", tmp.path().string(), "--",
            GetParam().extension[0] == '/' ? GetParam().extension : fake(GetParam().extension)});
  b.Send(kInitialize);  // the bridge may have exited already: the write then fails
  auto status = b.Wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_NE(b.err().find(GetParam().stderrHas), std::string::npos) << b.err();
  EXPECT_TRUE(b.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BridgeStartFailureTest,
    ::testing::Values(
        StartFailure{"NeverReady", "never_ready.sh",
                     "kivext-mcp: the extension sent no \"ready\" frame within 300 ms"},
        StartFailure{"ExitsAtOnce", "exits_at_once.sh",
                     "kivext-mcp: the extension exited with status 3 before it sent \"ready\""},
        StartFailure{"Missing", "/nonexistent/extension", "kivext-mcp: cannot run"}),
    [](const auto& row) { return std::string(row.param.name); });

// An extension that dies mid-call: the call gets an internal error naming the signal, the
// bridge says so on stderr and exits 1. On the way, a schema that is no object, a tool without
// one, and a malformed line.
TEST(BridgeProcessTest, AnExtensionThatCrashesMidCallFailsTheCallAndTheBridge) {
  TempDir tmp;
  Bridge b({"--data-dir", (tmp.path() / "new" / "dir").string(), "--", fake("tool_crashes.sh")});
  ASSERT_TRUE(b.Send(kInitialize));
  ASSERT_TRUE(b.ReadLine());
  ASSERT_TRUE(b.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  auto list = b.ReadLine();
  ASSERT_TRUE(list);
  EXPECT_EQ(
      *list,
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"boom","description":"crashes","inputSchema":{"type":"object"}},{"name":"quiet","description":"never called","inputSchema":{"type":"object"}}]}})");
  ASSERT_TRUE(
      b.Send(R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"boom"}})"));
  auto failed = b.ReadLine();
  ASSERT_TRUE(failed) << b.err();
  EXPECT_EQ(
      *failed,
      R"({"jsonrpc":"2.0","id":"x","error":{"code":-32603,"message":"the extension was killed by signal 11 (Segmentation fault) before it answered"}})");
  auto status = b.Wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  const std::string err = b.err();
  for (const char* text : {
           "kivext-mcp: the schema of tool \"boom\" is no object schema (it is a JSON string)",
           "kivext-mcp: malformed line from extension",
           "[tool_crashes.sh] tool-crashes: about to crash",
           "kivext-mcp: the extension was killed by signal 11",
       }) {
    EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
  }
  // The hello_ack named the data directory, which the bridge created.
  EXPECT_NE(err.find(R"("data_dir":")" + (tmp.path() / "new" / "dir").string() + "\""),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(R"("provider":"")"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_directory(tmp.path() / "new" / "dir"));
}

// Without --data-dir the extension's data lives under $XDG_DATA_HOME/kivext-mcp/NAME.
TEST(BridgeProcessTest, TheDefaultDataDirectoryIsTheBridgesOwn) {
  TempDir tmp;
  const std::string xdg = (tmp.path() / "xdg").string();
  ASSERT_EQ(::setenv("XDG_DATA_HOME", xdg.c_str(), 1), 0);
  Bridge b({"--", fake("tool_crashes.sh")});
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(b.AwaitStderr("tool-crashes: {")) << b.err();
  EXPECT_NE(b.err().find(R"("data_dir":")" + xdg + "/kivext-mcp/tool-crashes\""), std::string::npos)
      << b.err();
  EXPECT_TRUE(fs::is_directory(xdg + "/kivext-mcp/tool-crashes"));
}

// A line past 64 MiB is refused without being held, and the bridge goes on.
TEST(BridgeProcessTest, ALineOverTheLimitIsAnErrorAndTheBridgeGoesOn) {
  TempDir tmp;
  Bridge b({"--data-dir", tmp.path().string(), "--", KIVEXT_TODO_PANEL});
  ASSERT_TRUE(b.Send(kInitialize));
  ASSERT_TRUE(b.ReadLine());
  std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":")";
  huge.append((std::size_t{64} << 20) + 1, 'a');
  huge += "\"}}";
  ASSERT_TRUE(b.Send(huge));
  ASSERT_TRUE(b.Send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  auto refused = b.ReadLine();
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a message of )" +
                std::to_string(huge.size()) +
                R"( bytes is longer than the limit of 67108864 bytes; skipped"}})");
  EXPECT_EQ(b.ReadLine(), std::optional<std::string>(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
}

// With 10,000 calls in flight the bridge reads nothing more: a ping sent behind them is
// answered only once the extension, stopped meanwhile, has answered some. Every call is
// answered in the end.
TEST(BridgeProcessTest, AtTenThousandCallsInFlightTheBridgeStopsReading) {
  TempDir tmp;
  Bridge b({"--data-dir", tmp.path().string(), "--", KIVEXT_TODO_PANEL});
  ASSERT_TRUE(b.Send(kInitialize));
  ASSERT_TRUE(b.ReadLine());
  const std::vector<pid_t> kids = childrenOf(b.pid());
  ASSERT_EQ(kids.size(), 1u);
  ASSERT_EQ(::kill(kids[0], SIGSTOP), 0);
  constexpr int kCalls = 10000;
  std::string batch;
  for (int i = 0; i < kCalls; ++i) {
    batch +=
        R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 10) +
        R"(,"method":"tools/call","params":{"name":"todo_manage","arguments":{"action":"list"}}})";
    batch += '\n';
  }
  batch += R"({"jsonrpc":"2.0","id":"ping","method":"ping"})";
  ASSERT_TRUE(b.Send(batch));
  // While the extension is stopped nothing can be answered, the ping included.
  EXPECT_FALSE(b.ReadLine(milliseconds(300)));
  ASSERT_EQ(::kill(kids[0], SIGCONT), 0);
  int results = 0;
  int resultsBeforePing = -1;
  for (int i = 0; i < kCalls + 1; ++i) {
    auto line = b.ReadLine();
    ASSERT_TRUE(line) << "after " << i << " lines; " << b.err();
    ASSERT_TRUE(isJsonRpc(*line)) << *line;
    if (line->find(R"("id":"ping")") != std::string::npos) {
      resultsBeforePing = results;
    } else {
      ASSERT_NE(line->find(R"("isError":false)"), std::string::npos) << *line;
      ++results;
    }
  }
  EXPECT_EQ(results, kCalls);
  EXPECT_GT(resultsBeforePing, 0);
}

std::string toolCall(int id, const std::string& name, const std::string& args = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + args + "}}";
}

// A session in which every call is answered says nothing on stderr; a reply to an id never
// sent is reported.
TEST(BridgeProcessTest, OnlyAStrayReplyIsReportedOnStderr) {
  TempDir tmp;
  {
    Bridge b({"--data-dir", tmp.path().string(), "--", fake("replies.sh")});
    ASSERT_TRUE(b.Send(kInitialize));
    ASSERT_TRUE(b.ReadLine());
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(b.Send(toolCall(i, "plain")));
      auto reply = b.ReadLine();
      ASSERT_TRUE(reply) << b.err();
      EXPECT_NE(reply->find(R"("text":"ok")"), std::string::npos) << *reply;
    }
    b.CloseStdin();
    ASSERT_TRUE(b.Wait());
    EXPECT_EQ(b.err(), "");
  }
  Bridge b({"--data-dir", tmp.path().string(), "--", fake("replies.sh")});
  ASSERT_TRUE(b.Send(kInitialize));
  ASSERT_TRUE(b.ReadLine());
  ASSERT_TRUE(b.Send(toolCall(1, "stray")));
  ASSERT_TRUE(b.ReadLine());
  EXPECT_TRUE(
      b.AwaitStderr(R"(kivext-mcp: a tool_result for id "stray-1", which the host never sent)"))
      << b.err();
  b.CloseStdin();
  ASSERT_TRUE(b.Wait());
  EXPECT_EQ(b.err().find(R"(for id "1")"), std::string::npos) << b.err();
}

// The extension's frames are read up to 64 MiB; a longer reply fails its call, naming the
// limit, and one whose id comes too late to be read fails every call in flight. The bridge
// goes on.
TEST(BridgeProcessTest, RepliesUpTo64MiBArriveAndALongerOneFailsItsCall) {
  TempDir tmp;
  Bridge b({"--data-dir", tmp.path().string(), "--", fake("replies.sh")});
  ASSERT_TRUE(b.Send(kInitialize));
  ASSERT_TRUE(b.ReadLine());
  constexpr std::size_t kLimit = std::size_t{64} << 20;
  ASSERT_TRUE(b.Send(toolCall(1, "sized", R"({"bytes":)" + std::to_string(kLimit) + "}")));
  auto whole = b.ReadLine();
  ASSERT_TRUE(whole) << b.err();
  EXPECT_GT(whole->size(), kLimit - 100);
  EXPECT_NE(whole->find(R"("isError":false)"), std::string::npos);
  EXPECT_EQ(
      whole->rfind(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"xxx)", 0),
      0u);

  ASSERT_TRUE(b.Send(toolCall(2, "sized", R"({"bytes":)" + std::to_string(kLimit + 1) + "}")));
  EXPECT_EQ(
      b.ReadLine(),
      std::optional<std::string>(
          R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"the extension's reply of 67108865 bytes is longer than the limit of 67108864 bytes; it was dropped"}})"))
      << b.err();
  EXPECT_NE(
      b.err().find(
          R"(kivext-mcp: a tool_result for id "2" of 67108865 bytes is longer than the limit of 67108864 bytes; skipped)"),
      std::string::npos)
      << b.err();

  ASSERT_TRUE(b.Send(toolCall(3, "early")));
  auto early = b.ReadLine();
  ASSERT_TRUE(early) << b.err();
  EXPECT_NE(
      early->find(
          R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"a frame from the extension, which may have been the reply, of )"),
      std::string::npos)
      << *early;

  ASSERT_TRUE(b.Send(toolCall(4, "plain")));
  auto plain = b.ReadLine();
  ASSERT_TRUE(plain) << b.err();
  EXPECT_NE(plain->find(R"("id":4,"result")"), std::string::npos) << *plain;
}

// A call whose frame is exactly the longest line the extension reads reaches it and is
// answered by it; one byte more is refused by the bridge, and nothing is sent.
TEST(BridgeProcessTest, ACallAtTheExtensionsLineLimitIsSentAndOneBytePastItIsNot) {
  TempDir tmp;
  Bridge b({"--data-dir", tmp.path().string(), "--", KIVEXT_TODO_PANEL});
  ASSERT_TRUE(b.Send(kInitialize));
  ASSERT_TRUE(b.ReadLine());
  constexpr std::size_t kLineLimit = 4194303;
  // The frame: {"type":"tool_call","id":"N","name":"todo_manage","args":ARGS}
  auto call = [&](int id, std::size_t frameBytes) {
    const std::string frameId = std::to_string(id);
    const std::size_t frameWithoutArgs =
        std::string(R"({"type":"tool_call","id":"","name":"todo_manage","args":})").size() +
        frameId.size();
    const std::string argsWithoutPad = R"({"action":"list","pad":""})";
    const std::string pad(frameBytes - frameWithoutArgs - argsWithoutPad.size(), 'p');
    return toolCall(id, "todo_manage", R"({"action":"list","pad":")" + pad + "\"}");
  };
  ASSERT_TRUE(b.Send(call(1, kLineLimit)));
  auto sent = b.ReadLine();
  ASSERT_TRUE(sent) << b.err();
  EXPECT_EQ(sent->find("the call is not sent"), std::string::npos) << sent->substr(0, 300);
  EXPECT_NE(sent->find(R"("id":1,"result")"), std::string::npos) << sent->substr(0, 300);
  ASSERT_TRUE(b.Send(call(2, kLineLimit + 1)));
  EXPECT_EQ(
      b.ReadLine(),
      std::optional<std::string>(
          R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"the call is not sent: its frame of 4194304 bytes is longer than the extension's line limit of 4194303 bytes"}],"isError":true}})"));
  // The extension is still there, and reads on.
  ASSERT_TRUE(b.Send(toolCall(3, "todo_manage", R"({"action":"list"})")));
  auto listed = b.ReadLine();
  ASSERT_TRUE(listed) << b.err();
  EXPECT_NE(listed->find(R"("id":3,"result")"), std::string::npos) << *listed;
}

}  // namespace

#endif
