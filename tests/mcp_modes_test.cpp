// Both ways to serve an extension to MCP clients, checked by one table: the extension itself
// with KIVEXT_PROTOCOL=mcp, and kivext-mcp in front of it. Every row runs against each way
// and must give the same answers, since both go through the SDK's one mapping.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <kivext/json/reader.hpp>

#include "host_process.hpp"
#include "mcp_process.hpp"

#if defined(KIVEXT_MCP) && defined(KIVEXT_TODO_PANEL) && defined(KIVEXT_HOST)

namespace {

namespace fs = std::filesystem;
using host_tests::TempDir;
using mcp_tests::McpProcess;
using std::chrono::milliseconds;

enum class Way { kInProcess, kBridge };

std::string wayName(Way w) {
  return w == Way::kInProcess ? "InProcess" : "Bridge";
}

// Serves program one way, with dataDir as its data directory (none: the default).
std::unique_ptr<McpProcess> serve(Way way, const std::string& program, const std::string& dataDir,
                                  std::vector<std::string> env = {}) {
  if (way == Way::kInProcess) {
    env.push_back("KIVEXT_PROTOCOL=mcp");
    env.push_back(dataDir.empty() ? "KIVEXT_DATA_DIR" : "KIVEXT_DATA_DIR=" + dataDir);
    return std::make_unique<McpProcess>(std::vector<std::string>{program}, env);
  }
  // Set for the bridge too: its child speaks the host protocol on its stdio only if the bridge
  // takes the variables out of the child's environment, so every row checks that as well.
  env.push_back("KIVEXT_PROTOCOL=mcp");
  env.push_back("KIVEXT_MCP_HTTP=127.0.0.1:0");
  env.push_back("KIVEXT_DATA_DIR");
  std::vector<std::string> argv{KIVEXT_MCP};
  if (!dataDir.empty()) argv.insert(argv.end(), {"--data-dir", dataDir});
  argv.insert(argv.end(), {"--", program});
  return std::make_unique<McpProcess>(argv, env);
}

std::string initialize(const std::string& version) {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
         version + R"(","capabilities":{},"clientInfo":{"name":"modes-test","version":"1.0"}}})";
}

std::string request(const std::string& id, const std::string& method,
                    const std::string& params = "") {
  std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"";
  if (!params.empty()) line += R"(,"params":)" + params;
  return line + "}";
}

std::string toolCall(const std::string& id, const std::string& args) {
  return request(id, "tools/call", R"({"name":"todo_manage","arguments":)" + args + "}");
}

std::string fill(const std::string& id, const std::string& args) {
  return request(id, "tools/call", R"({"name":"fill","arguments":)" + args + "}");
}

std::string prompt(const std::string& id, const std::string& name, const std::string& args) {
  return request(id, "prompts/get",
                 R"({"name":")" + name + R"(","arguments":{"args":")" + args + R"("}})");
}

bool isJsonRpc(const std::string& line) {
  kivext::json::Reader r(line);
  return r.Skip().ok() && r.Finish().ok() && line.find(R"("jsonrpc":"2.0")") != std::string::npos;
}

// A line the client must get: the first line holding key, which must hold each of has and
// not lacks.
struct Expect {
  std::string key;
  std::vector<std::string> has;
  std::string lacks = "";
};

struct McpCase {
  const char* name;
  std::vector<std::string> send;
  std::vector<Expect> expect;
  std::string version = "2025-06-18";  // empty: the row initializes itself
  const char* program = KIVEXT_TODO_PANEL;
};

struct Row {
  McpCase c;
  Way way;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.c.name << "/" << wayName(r.way);
}

const char kEnd[] = R"({"jsonrpc":"2.0","id":"end","method":"ping"})";

class McpModesTest : public ::testing::TestWithParam<Row> {};

// The row's lines, then a ping: every expected line comes, each as the row says, and no line
// comes that the row does not expect.
TEST_P(McpModesTest, AnswersAsTheRowSays) {
  const McpCase& c = GetParam().c;
  TempDir tmp;
  auto server = serve(GetParam().way, c.program, tmp.path().string());
  if (!c.version.empty()) {
    ASSERT_TRUE(server->Send(initialize(c.version)));
    auto init = server->ReadLine();
    ASSERT_TRUE(init) << server->err();
    ASSERT_NE(init->find(R"("result":)"), std::string::npos) << *init;
    ASSERT_TRUE(server->Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  }
  for (const auto& line : c.send) ASSERT_TRUE(server->Send(line));
  ASSERT_TRUE(server->Send(kEnd));

  std::vector<std::string> lines;
  auto found = [&](const Expect& e) {
    for (const auto& l : lines) {
      if (l.find(e.key) != std::string::npos) return true;
    }
    return false;
  };
  auto done = [&] {
    bool ended = false;
    for (const auto& l : lines) ended = ended || l.find(R"("id":"end")") != std::string::npos;
    for (const auto& e : c.expect) ended = ended && found(e);
    return ended;
  };
  while (!done()) {
    auto line = server->ReadLine();
    ASSERT_TRUE(line) << "no more lines after " << lines.size() << "; stderr: " << server->err();
    lines.push_back(*line);
  }
  for (const auto& e : c.expect) {
    for (const auto& l : lines) {
      if (l.find(e.key) == std::string::npos) continue;
      for (const auto& h : e.has) EXPECT_NE(l.find(h), std::string::npos) << h << " in " << l;
      if (!e.lacks.empty()) {
        EXPECT_EQ(l.find(e.lacks), std::string::npos) << e.lacks << " in " << l;
      }
      break;
    }
  }
  for (const auto& l : lines) {
    EXPECT_TRUE(isJsonRpc(l)) << l;
    bool expected = l.find(R"("id":"end")") != std::string::npos;
    for (const auto& e : c.expect) expected = expected || l.find(e.key) != std::string::npos;
    EXPECT_TRUE(expected) << "a line the row does not expect: " << l;
  }
  server->CloseStdin();
  auto status = server->Wait();
  ASSERT_TRUE(status) << server->err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << server->err();
  for (const auto& l : server->lines()) EXPECT_TRUE(isJsonRpc(l)) << l;
}

// One row: its lines and what they get.
McpCase row(const char* name, std::vector<std::string> send, std::vector<Expect> expect,
            std::string version = "2025-06-18", const char* program = KIVEXT_TODO_PANEL) {
  return McpCase{name, std::move(send), std::move(expect), std::move(version), program};
}

const std::string kList = R"({"action":"list"})";

const McpCase kCases[] = {
    row("InitializeAnswersTheNewestVersionForAnUnknownOne", {initialize("1999-01-01")},
        {Expect{R"("id":0)",
                {R"("protocolVersion":"2025-11-25")", R"("serverInfo":{"name":"todo-panel")",
                 R"("tools":{)", R"("prompts":{)", R"("logging":{})"}}},
        ""),
    row("RequestsBeforeInitializeAreRefused", {request("1", "tools/list")},
        {Expect{R"("id":1)", {"-32600", "not initialized"}}}, ""),
    row("ToolsList", {request("1", "tools/list")},
        {Expect{R"("id":1)",
                {R"("name":"todo_manage")", R"("inputSchema":{)", R"("type":"object")"}}}),
    row("ToolCallAnswers", {toolCall("1", R"({"action":"add","title":"milk"})")},
        {Expect{R"("id":1)", {R"("content":[{"type":"text","text":"ok"}])"}, R"("isError":true)"}}),
    row("ToolCallThatFailsIsAnErrorResult", {toolCall("1", R"({"action":"add"})")},
        {Expect{R"("id":1)", {R"("isError":true)", "title is required"}}}),
    row("UnknownToolIsInvalidParams", {request("1", "tools/call", R"({"name":"nope"})")},
        {Expect{R"("id":1)", {"-32602", "unknown tool"}}}),
    row("PromptsListAndGet", {request("1", "prompts/list"), prompt("2", "todo", "")},
        {Expect{R"("id":1)", {R"("name":"todo")"}},
         Expect{R"("id":2)", {R"("messages":[{"role":"user")"}}}),
    row("UnknownPromptIsInvalidParams", {request("1", "prompts/get", R"({"name":"nope"})")},
        {Expect{R"("id":1)", {"-32602", "unknown prompt"}}}),
    row("Ping", {request("\"p\"", "ping")}, {Expect{R"("id":"p")", {R"("result":{})"}}}),
    row("NotifyIsALogMessageAtTheLevelSet",
        {request("1", "logging/setLevel", R"({"level":"info"})"), prompt("2", "notes", "1")},
        {Expect{R"("id":1)", {R"("result":{})"}}, Expect{R"("id":2)", {"noted"}},
         Expect{R"("method":"notifications/message")",
                {R"("level":"info")", R"("logger":"slow")"}}},
        "2025-06-18", KIVEXT_SLOW_EXTENSION),
    row("NotifyBelowTheLevelSetIsDropped",
        {request("1", "logging/setLevel", R"({"level":"error"})"), prompt("2", "notes", "2")},
        {Expect{R"("id":1)", {R"("result":{})"}}, Expect{R"("id":2)", {"noted"}}}, "2025-06-18",
        KIVEXT_SLOW_EXTENSION),
    row("AnUnknownLevelIsInvalidParams", {request("1", "logging/setLevel", R"({"level":"loud"})")},
        {Expect{R"("id":1)", {"-32602"}}}),
    row("AHandlersPrintsNeverReachStdout", {prompt("1", "print", "printed by a handler")},
        {Expect{R"("id":1)", {R"("result":)"}}}, "2025-06-18", KIVEXT_SLOW_EXTENSION),
    // A reply this long is written in pieces, which the mapping must join into one message.
    row("ALongReplyArrivesWhole", {prompt("1", "big", "300000")},
        {Expect{R"("id":1)", {std::string(300000, 'x') + R"("}}]})"}}}, "2025-06-18",
        KIVEXT_SLOW_EXTENSION),
    // A tool's text filled in pieces: past 64 KiB it is written as it fills, after the block
    // before it, and a fill that throws ends the result it has begun as an error.
    row("AToolsLongTextArrivesWhole", {fill("1", R"({"bytes":300000})")},
        {Expect{
            R"("id":1)",
            {R"("result":{"content":[{"type":"text","text":"before"},{"type":"text","text":"yyyy)",
             std::string(300000, 'y') + R"("}],"isError":false}})"}}},
        "2025-06-18", KIVEXT_SLOW_EXTENSION),
    row("AShortTextIsOneResult", {fill("1", R"({"bytes":10})")},
        {Expect{R"("id":1)",
                {R"("text":"before"},{"type":"text","text":"yyyyyyyyyy"}],"isError":false}})"}}},
        "2025-06-18", KIVEXT_SLOW_EXTENSION),
    row("AnEmptyTextIsAnEmptyBlock", {fill("1", R"({"bytes":0})")},
        {Expect{R"("id":1)", {R"("text":"before"},{"type":"text","text":""}],"isError":false}})"}}},
        "2025-06-18", KIVEXT_SLOW_EXTENSION),
    row("AFillThatThrowsAfterItsTextWentOutIsAnErrorResult",
        {fill("1", R"({"bytes":200000,"throw":true})")},
        {Expect{R"("id":1)",
                {std::string(200000, 'y') +
                 R"("},{"type":"text","text":"panic: the fill failed"}],"isError":true}})"}}},
        "2025-06-18", KIVEXT_SLOW_EXTENSION),
    row("AFillThatThrowsBeforeAnyTextWentOutIsAnErrorResult",
        {fill("1", R"({"bytes":5,"throw":true})")},
        {Expect{
            R"("id":1)",
            {R"("result":{"content":[{"type":"text","text":"panic: the fill failed"}],"isError":true}})"}}},
        "2025-06-18", KIVEXT_SLOW_EXTENSION),
    row("ACancelledCallGetsNoResponse",
        {"[" + toolCall("5", kList) +
         R"(,{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}},)" +
         request("6", "ping") + "]"},
        {Expect{"[{", {R"("id":6)"}, R"("id":5)"}}, "2025-03-26"),
    row("ACancelOfNothingInFlightIsIgnored",
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})"}, {}),
    row("NonJsonIsAParseError", {"this is not json"}, {Expect{R"("id":null)", {"-32700"}}}),
    row("AnIdThatIsABooleanIsInvalid", {R"({"jsonrpc":"2.0","id":true,"method":"ping"})"},
        {Expect{R"("id":null)", {"-32600"}}}),
    row("AnIdThatIsAnObjectIsInvalid", {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})"},
        {Expect{R"("id":null)", {"-32600"}}}),
    row("AStringIdAndANumberIdAreApart",
        {"[" + toolCall("\"7\"", kList) + "," + toolCall("7", kList) + "]"},
        {Expect{"[{", {R"("id":"7")", R"("id":7)"}, "-32600"}}, "2025-03-26"),
    row("ADuplicateIdInFlightIsRefused",
        {"[" + toolCall("7", kList) + "," + toolCall("7", kList) + "]"},
        {Expect{"[{", {"already in use", R"("content":)"}}}, "2025-03-26"),
    row("UnknownMethodIsNotFound", {request("1", "no/such/method")},
        {Expect{R"("id":1)", {"-32601"}}}),
    row("ABatchUnder2025_03_26IsAnsweredAsOne",
        {"[" + request("\"a\"", "ping") + "," + request("\"b\"", "tools/list") + "," +
         toolCall("\"c\"", kList) + "]"},
        {Expect{"[{", {R"("id":"a")", R"("id":"b")", R"("id":"c")", "todo_manage"}}}, "2025-03-26"),
    row("ABatchUnderALaterVersionIsRefused", {"[" + request("1", "ping") + "]"},
        {Expect{R"("id":null)",
                {"-32600", "batches are not part of protocol version 2025-06-18"}}}),
    row("NotificationsGetNoAnswer", {R"({"jsonrpc":"2.0","method":"notifications/whatever"})"}, {}),
};

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const auto& c : kCases) {
    for (Way w : {Way::kInProcess, Way::kBridge}) out.push_back({c, w});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, McpModesTest, ::testing::ValuesIn(rows()), [](const auto& row) {
  return std::string(row.param.c.name) + "_" + wayName(row.param.way);
});

class McpModesEndTest : public ::testing::TestWithParam<Way> {};

// Calls in flight when the client closes stdin are still answered, and the server exits 0.
TEST_P(McpModesEndTest, TheEndOfInputAnswersTheCallsInFlight) {
  TempDir tmp;
  auto server = serve(GetParam(), KIVEXT_SLOW_EXTENSION, tmp.path().string());
  ASSERT_TRUE(server->Send(initialize("2025-06-18")));
  ASSERT_TRUE(server->ReadLine()) << server->err();
  for (int id = 1; id <= 3; ++id)
    ASSERT_TRUE(server->Send(prompt(std::to_string(id), "sleep", "300")));
  server->CloseStdin();
  auto status = server->Wait();
  ASSERT_TRUE(status) << server->err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << server->err();
  for (int id = 1; id <= 3; ++id) {
    bool answered = false;
    for (const auto& l : server->lines()) {
      answered = answered || (l.find(R"("id":)" + std::to_string(id) + ",") != std::string::npos &&
                              l.find("slept 300") != std::string::npos);
    }
    EXPECT_TRUE(answered) << "call " << id << " was not answered; stderr: " << server->err();
  }
}

// What an MCP client on stdio does to end its server, and Ctrl-C at a terminal: a signal while
// calls are in flight ends the run as the end of input does, both ways. The call that finishes
// is answered, the one that never returns is given up under the end's rule, and the server
// exits 0 (in one process, the extension itself; through the bridge, the bridge).
struct SignalRow {
  Way way;
  int sig;
};

class McpModesSignalTest : public ::testing::TestWithParam<SignalRow> {};

TEST_P(McpModesSignalTest, ASignalEndsTheRunAsTheEndOfInputDoes) {
  TempDir tmp;
  auto server = serve(GetParam().way, KIVEXT_SLOW_EXTENSION, tmp.path().string());
  ASSERT_TRUE(server->Send(initialize("2025-06-18")));
  ASSERT_TRUE(server->ReadLine()) << server->err();
  ASSERT_TRUE(server->Send(prompt("1", "sleep", "300")));
  ASSERT_TRUE(server->Send(prompt("2", "stuck", "")));
  // Its answer says both calls have been read.
  ASSERT_TRUE(server->Send(kEnd));
  std::vector<std::string> seen;
  while (seen.empty() || seen.back().find(R"("id":"end")") == std::string::npos) {
    auto line = server->ReadLine();
    ASSERT_TRUE(line) << server->err();
    seen.push_back(*line);
  }
  ::kill(server->pid(), GetParam().sig);
  auto status = server->Wait();
  ASSERT_TRUE(status) << "still running after the signal; stderr: " << server->err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << server->err();
  seen.insert(seen.end(), server->lines().begin(), server->lines().end());
  bool answered = false;
  for (const auto& l : seen) {
    answered = answered || (l.find(R"("id":1,)") != std::string::npos &&
                            l.find("slept 300") != std::string::npos);
  }
  EXPECT_TRUE(answered) << "the call in flight was not answered; stderr: " << server->err();
  if (GetParam().way == Way::kInProcess) {
    EXPECT_NE(server->err().find("abandoned 1 request still running"), std::string::npos)
        << server->err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, McpModesSignalTest,
    ::testing::Values(SignalRow{Way::kInProcess, SIGTERM}, SignalRow{Way::kInProcess, SIGINT},
                      SignalRow{Way::kBridge, SIGTERM}, SignalRow{Way::kBridge, SIGINT}),
    [](const auto& row) {
      return wayName(row.param.way) + (row.param.sig == SIGTERM ? "_Sigterm" : "_Sigint");
    });

// 10,000 calls sent without waiting, more than the extension holds in flight: reading stops
// while the bounds are full and goes on as calls finish, and every call gets its own answer.
TEST_P(McpModesEndTest, TenThousandCallsSentAtOnceAreEachAnswered) {
  TempDir tmp;
  auto server = serve(GetParam(), KIVEXT_TODO_PANEL, tmp.path().string());
  ASSERT_TRUE(server->Send(initialize("2025-06-18")));
  ASSERT_TRUE(server->ReadLine()) << server->err();
  constexpr int kCalls = 10000;
  // Written from a thread of its own: the answers fill the pipe back while the calls go out.
  std::thread writer([&] {
    std::string batch;
    for (int id = 1; id <= kCalls; ++id) {
      batch += toolCall(std::to_string(id), kList) + "\n";
      if (id % 500 == 0) {
        batch.pop_back();
        if (!server->Send(batch)) return;
        batch.clear();
      }
    }
  });
  std::vector<bool> answered(kCalls + 1, false);
  int count = 0;
  while (count < kCalls) {
    auto line = server->ReadLine();
    if (!line) break;
    const auto at = line->find(R"("id":)");
    if (at == std::string::npos || line->find(R"("content":)") == std::string::npos) continue;
    const int id = std::atoi(line->c_str() + at + 5);
    if (id >= 1 && id <= kCalls && !answered[id]) {
      answered[id] = true;
      ++count;
    }
  }
  writer.join();
  EXPECT_EQ(count, kCalls) << server->err();
  server->CloseStdin();
  auto status = server->Wait();
  ASSERT_TRUE(status) << server->err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << server->err();
}

// A line past 64 MiB is refused with one error, the same both ways, and the server goes on.
TEST_P(McpModesEndTest, ALineOverTheLimitIsAnErrorAndTheServerGoesOn) {
  TempDir tmp;
  auto server = serve(GetParam(), KIVEXT_TODO_PANEL, tmp.path().string());
  ASSERT_TRUE(server->Send(initialize("2025-06-18")));
  ASSERT_TRUE(server->ReadLine()) << server->err();
  std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":")";
  huge.append((std::size_t{64} << 20) + 1, 'a');
  huge += "\"}}";
  ASSERT_TRUE(server->Send(huge));
  ASSERT_TRUE(server->Send(request("2", "ping")));
  auto refused = server->ReadLine();
  ASSERT_TRUE(refused) << server->err();
  EXPECT_EQ(*refused,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a message of )" +
                std::to_string(huge.size()) +
                R"( bytes is longer than the limit of 67108864 bytes; skipped"}})");
  EXPECT_EQ(server->ReadLine(),
            std::optional<std::string>(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
}

// Started either way with no data directory named, the extension keeps its files in the same
// place, so a client sees one todo list whichever way it starts todo-panel.
TEST_P(McpModesEndTest, TheDefaultDataDirectoryIsTheSameBothWays) {
  TempDir tmp;
  const std::vector<std::string> env{"XDG_DATA_HOME=" + tmp.path().string()};
  {
    auto server = serve(GetParam(), KIVEXT_TODO_PANEL, "", env);
    ASSERT_TRUE(server->Send(initialize("2025-06-18")));
    ASSERT_TRUE(server->ReadLine()) << server->err();
    ASSERT_TRUE(server->Send(toolCall("1", R"({"action":"add","title":"shared milk"})")));
    auto added = server->ReadLine();
    ASSERT_TRUE(added) << server->err();
    server->CloseStdin();
    ASSERT_TRUE(server->Wait());
  }
  const Way other = GetParam() == Way::kBridge ? Way::kInProcess : Way::kBridge;
  auto server = serve(other, KIVEXT_TODO_PANEL, "", env);
  ASSERT_TRUE(server->Send(initialize("2025-06-18")));
  ASSERT_TRUE(server->ReadLine()) << server->err();
  ASSERT_TRUE(server->Send(toolCall("1", R"({"action":"list"})")));
  auto listed = server->ReadLine();
  ASSERT_TRUE(listed) << server->err();
  EXPECT_NE(listed->find("shared milk"), std::string::npos) << *listed;
  EXPECT_TRUE(fs::exists(tmp.path() / "kivext-mcp" / "todo-panel")) << server->err();
}

INSTANTIATE_TEST_SUITE_P(Ways, McpModesEndTest, ::testing::Values(Way::kInProcess, Way::kBridge),
                         [](const auto& row) { return wayName(row.param); });

struct BadProtocol {
  const char* name;
  const char* value;
};

void PrintTo(const BadProtocol& b, std::ostream* os) {
  *os << b.name;
}

class BadProtocolTest : public ::testing::TestWithParam<BadProtocol> {};

// Any value but "mcp" stops the extension at once, naming what is accepted, with nothing on
// stdout.
TEST_P(BadProtocolTest, FailsAtStartNamingTheAcceptedValues) {
  McpProcess p({KIVEXT_TODO_PANEL}, {std::string("KIVEXT_PROTOCOL=") + GetParam().value});
  auto status = p.Wait();
  ASSERT_TRUE(status) << p.err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
  EXPECT_NE(p.err().find(R"(accepted are "mcp", or the variable absent)"), std::string::npos)
      << p.err();
  EXPECT_TRUE(p.lines().empty()) << p.lines().front();
}

INSTANTIATE_TEST_SUITE_P(Values, BadProtocolTest,
                         ::testing::Values(BadProtocol{"Empty", ""},
                                           BadProtocol{"UpperCase", "MCP"},
                                           BadProtocol{"Host", "host"}),
                         [](const auto& row) { return std::string(row.param.name); });

// kivext-host speaks the host protocol to its extension on its stdio even when its own
// environment asks extensions for MCP, over stdio or HTTP: the child inherits none of it.
struct HostEnvironment {
  const char* name;
  std::vector<std::string> env;
};

void PrintTo(const HostEnvironment& h, std::ostream* os) {
  *os << h.name;
}

class McpModesHostTest : public ::testing::TestWithParam<HostEnvironment> {};

TEST_P(McpModesHostTest, TheHostsChildDoesNotSeeTheProtocolVariables) {
  TempDir tmp;
  const fs::path script = tmp.path() / "list.script";
  { std::ofstream(script) << "tool todo_manage {\"action\":\"list\"}\n"; }
  McpProcess p({KIVEXT_HOST, "--data-dir", tmp.path().string(), "--timeout", "20000", "--script",
                script.string(), "--", KIVEXT_TODO_PANEL},
               GetParam().env);
  p.CloseStdin();
  auto status = p.Wait();
  ASSERT_TRUE(status) << p.err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << p.err();
  std::string transcript;
  for (const auto& l : p.lines()) transcript += l + "\n";
  EXPECT_NE(transcript.find("tool_result"), std::string::npos) << transcript << p.err();
}

INSTANTIATE_TEST_SUITE_P(
    Environments, McpModesHostTest,
    ::testing::Values(HostEnvironment{"McpOnStdio", {"KIVEXT_PROTOCOL=mcp"}},
                      HostEnvironment{"McpOverHttp",
                                      {"KIVEXT_PROTOCOL=mcp", "KIVEXT_MCP_HTTP=127.0.0.1:0",
                                       "KIVEXT_MCP_PATH=/elsewhere"}},
                      HostEnvironment{"HttpAlone", {"KIVEXT_MCP_HTTP=127.0.0.1:0"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

#endif
