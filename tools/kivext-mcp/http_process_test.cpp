// kivext-mcp --http as a process: the main path with todo-panel, and an extension that dies
// while two sessions wait for it. The wide tables of statuses live with the black-box tests;
// these check that the pieces are joined.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../../tests/mcp_process.hpp"

namespace kivext_mcp {
namespace {

namespace fs = std::filesystem;
using mcp_tests::McpProcess;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far longer than any step takes on a loaded machine; only a fault makes a wait reach it.
constexpr milliseconds kPatience{30000};

const std::string kBridge = std::string(KIVEXT_BINARY_DIR) + "/tools/kivext-mcp/kivext-mcp";
const std::string kTodo = std::string(KIVEXT_BINARY_DIR) + "/examples/extensions/todo/todo-panel";

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "kivext-http-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One connection to the server, read as raw bytes: what the tests look for is a status line
// and a message's text, nothing a parser is needed for.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until what has come holds needle (true), or the connection ends or the patience
  // runs out (false).
  bool ReadUntil(const std::string& needle) {
    const auto end = Clock::now() + kPatience;
    while (got_.find(needle) == std::string::npos) {
      if (!readSome(end)) return false;
    }
    return true;
  }
  // Reads to the connection's end.
  const std::string& ReadAll() {
    const auto end = Clock::now() + kPatience;
    while (readSome(end)) {
    }
    return got_;
  }
  const std::string& got() const { return got_; }

 private:
  bool readSome(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    got_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string got_;
};

std::string request(const std::string& method, int port, const std::string& session,
                    const std::string& body, const std::string& accept) {
  std::string r = method + " /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nConnection: close\r\n";
  if (!accept.empty()) r += "Accept: " + accept + "\r\n";
  if (!session.empty()) r += "Mcp-Session-Id: " + session + "\r\n";
  if (method == "POST") {
    r +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return r + "\r\n" + body;
}

// The process's exit status; -1 when it did not exit, or was killed.
int exitStatus(McpProcess& p) {
  const auto status = p.Wait(kPatience);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

const std::string kBoth = "application/json, text/event-stream";

// The server, started and listening.
class Server {
 public:
  explicit Server(std::vector<std::string> args) : process_(withBridge(std::move(args)), {}) {
    if (!process_.AwaitStderr("listening on http://127.0.0.1:", kPatience)) return;
    const std::string err = process_.err();
    const auto at = err.find("listening on http://127.0.0.1:");
    port_ = std::stoi(err.substr(at + std::string("listening on http://127.0.0.1:").size()));
  }
  int port() const { return port_; }
  McpProcess& process() { return process_; }

  // A whole exchange on a connection of its own.
  std::string Exchange(const std::string& method, const std::string& session,
                       const std::string& body, const std::string& accept = kBoth) {
    Conn c(port_);
    if (!c.ok() || !c.Send(request(method, port_, session, body, accept))) return {};
    return c.ReadAll();
  }
  // A new session, initialized; its id.
  std::string Initialize() {
    const std::string r = Exchange(
        "POST", "",
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    const auto at = r.find("Mcp-Session-Id: ");
    if (at == std::string::npos) return {};
    const auto from = at + std::string("Mcp-Session-Id: ").size();
    std::string id = r.substr(from, r.find("\r\n", from) - from);
    Exchange("POST", id, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return id;
  }

 private:
  static std::vector<std::string> withBridge(std::vector<std::string> args) {
    args.insert(args.begin(), {kBridge, "--http", "127.0.0.1:0"});
    return args;
  }
  McpProcess process_;
  int port_ = 0;
};

std::string toolCall(int id, const std::string& name, const std::string& args) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + args + "}}";
}

TEST(HttpProcessTest, TwoSessionsShareOneTodoListAndTheBridgeStopsOnSigterm) {
  TempDir tmp;
  Server s({"--data-dir", tmp.path().string(), "--", kTodo});
  ASSERT_NE(s.port(), 0) << s.process().err();

  const std::string a = s.Initialize();
  const std::string b = s.Initialize();
  ASSERT_EQ(a.size(), 32U);
  ASSERT_EQ(b.size(), 32U);
  EXPECT_NE(a, b);

  // A call the extension answers with nothing before its response...
  const std::string added =
      s.Exchange("POST", a, toolCall(7, "todo_manage", R"({"action":"add","title":"from a"})"));
  EXPECT_NE(added.find("Content-Type: application/json"), std::string::npos) << added;
  EXPECT_NE(added.find(R"({"jsonrpc":"2.0","id":7,"result":)"), std::string::npos) << added;
  // ...and again when the client takes only JSON; the other session sees the same list.
  const std::string listed =
      s.Exchange("POST", b, toolCall(7, "todo_manage", R"({"action":"list"})"), "application/json");
  EXPECT_NE(listed.find("HTTP/1.1 200 OK"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Content-Type: application/json"), std::string::npos) << listed;
  EXPECT_NE(listed.find("from a"), std::string::npos) << listed;

  // A page of the server's own origin is let in: its browser's question first, then the
  // request, each answer saying so.
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  std::string preflight = request("OPTIONS", s.port(), "", "", "");
  preflight.insert(preflight.find("\r\n\r\n") + 2, origin);
  Conn ask(s.port());
  ASSERT_TRUE(ask.Send(preflight));
  const std::string asked = ask.ReadAll();
  EXPECT_NE(asked.find("HTTP/1.1 204"), std::string::npos) << asked;
  EXPECT_NE(asked.find("Access-Control-Allow-Headers: "), std::string::npos) << asked;
  std::string fromPage = request("POST", s.port(), b, R"({"jsonrpc":"2.0","id":3,"method":"ping"})",
                                 "application/json");
  fromPage.insert(fromPage.find("\r\n\r\n") + 2, origin);
  Conn page(s.port());
  ASSERT_TRUE(page.Send(fromPage));
  const std::string answered = page.ReadAll();
  EXPECT_NE(answered.find("Access-Control-Allow-Origin: http://127.0.0.1:"), std::string::npos)
      << answered;
  EXPECT_NE(answered.find(R"("id":3,"result":{})"), std::string::npos) << answered;

  // An initialize that fails on a stream (the only answer this client takes) is answered there
  // in full, and leaves no session behind.
  const std::string failed =
      s.Exchange("POST", "", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
                 "text/event-stream");
  EXPECT_NE(failed.find(R"("id":1,"error":{"code":-32602)"), std::string::npos) << failed;
  // One last chunk, at the very end: nothing written after the stream's end.
  ASSERT_GE(failed.size(), 7U);
  EXPECT_EQ(failed.find("\r\n0\r\n\r\n"), failed.size() - 7) << failed;
  const auto named = failed.find("Mcp-Session-Id: ");
  ASSERT_NE(named, std::string::npos) << failed;
  const std::string never = failed.substr(named + 16, 32);
  EXPECT_NE(s.Exchange("POST", never, R"({"jsonrpc":"2.0","id":2,"method":"ping"})")
                .find("HTTP/1.1 404 Not Found"),
            std::string::npos);

  // HTTP/1.0 has no chunks for a stream: refused as a whole.
  std::string old =
      request("POST", s.port(), b, R"({"jsonrpc":"2.0","id":4,"method":"ping"})", kBoth);
  old.replace(old.find("HTTP/1.1"), 8, "HTTP/1.0");
  Conn oldClient(s.port());
  ASSERT_TRUE(oldClient.Send(old));
  EXPECT_EQ(oldClient.ReadAll().find("HTTP/1.1 505 "), 0U) << oldClient.got();

  // A session ended by DELETE is unknown from then on; the other goes on.
  EXPECT_NE(s.Exchange("DELETE", a, "").find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(s.Exchange("POST", a, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")
                .find("HTTP/1.1 404 Not Found"),
            std::string::npos);
  EXPECT_NE(s.Exchange("POST", b, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")
                .find("todo_manage"),
            std::string::npos);

  // A GET stream stays open until the bridge stops, then ends; the bridge exits 0.
  Conn get(s.port());
  ASSERT_TRUE(get.Send(request("GET", s.port(), b, "", "text/event-stream")));
  ASSERT_TRUE(get.ReadUntil("Content-Type: text/event-stream")) << get.got();
  ASSERT_EQ(::kill(s.process().pid(), SIGTERM), 0);
  EXPECT_NE(get.ReadAll().find("\r\n0\r\n\r\n"), std::string::npos) << get.got();
  EXPECT_EQ(exitStatus(s.process()), 0) << s.process().err();
}

// How a call the extension answers comes back, by what the client takes and by whether the
// extension logs before it answers.
struct AnswerCase {
  const char* name;
  const char* tool;    // "quiet" answers at once, "chatty" logs a line first
  const char* accept;  // the client's Accept
  bool stream;         // an event stream (else one JSON body)
};

const AnswerCase kAnswers[] = {
    {"BothTakenNothingBeforeTheResponse", "quiet", "application/json, text/event-stream", false},
    {"BothTakenALogLineFirst", "chatty", "application/json, text/event-stream", true},
    {"OnlyTheStreamTaken", "quiet", "text/event-stream", true},
    {"OnlyTheStreamTakenALogLineFirst", "chatty", "text/event-stream", true},
    {"OnlyJsonTakenALogLineFirst", "chatty", "application/json", false},
};

class HttpAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HttpAnswerTest, AsJsonOrAsAStream) {
  const AnswerCase& row = GetParam();
  TempDir tmp;
  const fs::path script = tmp.path() / "answers.sh";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\n"
         "say() { printf '%s\\n' \"$1\"; }\n"
         "say '{\"type\":\"hello\",\"name\":\"answers\",\"version\":\"1\"}'\n"
         "say '{\"type\":\"register_tool\",\"name\":\"quiet\",\"description\":\"q\","
         "\"schema\":null}'\n"
         "say '{\"type\":\"register_tool\",\"name\":\"chatty\",\"description\":\"c\","
         "\"schema\":null}'\n"
         "say '{\"type\":\"ready\"}'\n"
         "while read -r line; do\n"
         "  id=$(printf '%s' \"$line\" | sed -n 's/.*\"id\":\"\\([^\"]*\\)\".*/\\1/p')\n"
         "  case \"$line\" in\n"
         "  *'\"name\":\"chatty\"'*)"
         " say '{\"type\":\"notify\",\"level\":\"info\",\"message\":\"on my way\"}' ;;\n"
         "  esac\n"
         "  case \"$line\" in\n"
         "  *'\"type\":\"tool_call\"'*)\n"
         "    say '{\"type\":\"tool_result\",\"id\":\"'$id'\",\"content\":[{\"type\":\"text\","
         "\"text\":\"done\"}]}' ;;\n"
         "  esac\n"
         "done\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  Server s({"--data-dir", tmp.path().string(), "--", script.string()});
  ASSERT_NE(s.port(), 0) << s.process().err();
  const std::string session = s.Initialize();
  ASSERT_FALSE(session.empty());

  const std::string got = s.Exchange("POST", session, toolCall(9, row.tool, "{}"), row.accept);
  const std::string response =
      R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"done"})";
  const auto at = got.find(response);
  ASSERT_NE(at, std::string::npos) << got;
  EXPECT_EQ(got.find("HTTP/1.1 200 OK\r\n"), 0U) << got;
  if (!row.stream) {
    EXPECT_NE(got.find("Content-Type: application/json\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Content-Length: "), std::string::npos) << got;
    EXPECT_EQ(got.find("data: "), std::string::npos) << got;
    EXPECT_EQ(got.find("on my way"), std::string::npos) << "a log line in a JSON answer: " << got;
    return;
  }
  EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos) << got;
  // The first event has an id and no data; the log line, when there is one, comes before the
  // response; the stream ends after it.
  const auto prime = got.find("\r\n\r\n");
  ASSERT_NE(prime, std::string::npos) << got;
  EXPECT_NE(got.find("retry: "), std::string::npos) << got;
  EXPECT_LT(got.find("id: ", prime), got.find("data: {")) << got;
  if (std::string_view(row.tool) == "chatty") {
    const auto log = got.find("on my way");
    ASSERT_NE(log, std::string::npos) << got;
    EXPECT_LT(log, at) << got;
  }
  ASSERT_GE(got.size(), 7U);
  EXPECT_EQ(got.find("\r\n0\r\n\r\n"), got.size() - 7) << got;
}

std::string answerName(const ::testing::TestParamInfo<AnswerCase>& row) {
  return row.param.name;
}
INSTANTIATE_TEST_SUITE_P(Rows, HttpAnswerTest, ::testing::ValuesIn(kAnswers), answerName);

TEST(HttpProcessTest, AnExtensionThatDiesFailsEveryCallInFlightInEverySession) {
  TempDir tmp;
  const fs::path script = tmp.path() / "dies.sh";
  const fs::path pidFile = tmp.path() / "pid";
  {
    // Logs a line on each call, and answers none.
    std::ofstream f(script);
    f << "#!/bin/sh\n"
         "echo $$ > '"
      << pidFile.string()
      << "'\n"
         "printf '%s\\n' '{\"type\":\"hello\",\"name\":\"dies\",\"version\":\"1\"}' "
         "'{\"type\":\"register_tool\",\"name\":\"wait\",\"description\":\"waits\","
         "\"schema\":null}' '{\"type\":\"ready\"}'\n"
         "while read -r line; do\n"
         "  printf '%s\\n' '{\"type\":\"notify\",\"level\":\"info\",\"message\":\"working\"}'\n"
         "done\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  Server s({"--data-dir", tmp.path().string(), "--", script.string()});
  ASSERT_NE(s.port(), 0) << s.process().err();
  const std::string a = s.Initialize();
  const std::string b = s.Initialize();
  ASSERT_FALSE(a.empty() || b.empty());

  Conn callA(s.port());
  Conn callB(s.port());
  ASSERT_TRUE(callA.Send(request("POST", s.port(), a, toolCall(5, "wait", "{}"), kBoth)));
  ASSERT_TRUE(callB.Send(request("POST", s.port(), b, toolCall(5, "wait", "{}"), kBoth)));
  // Each call's stream carries the log line the extension sends while the call runs.
  ASSERT_TRUE(callA.ReadUntil("working")) << callA.got();
  ASSERT_TRUE(callB.ReadUntil("working")) << callB.got();

  std::ifstream pidIn(pidFile);
  pid_t pid = 0;
  pidIn >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (Conn* c : {&callA, &callB}) {
    EXPECT_TRUE(c->ReadUntil(R"("id":5,"error":{"code":-32603)")) << c->got();
    EXPECT_NE(c->got().find("killed by signal 9"), std::string::npos) << c->got();
  }
  EXPECT_EQ(exitStatus(s.process()), 1) << s.process().err();
}

TEST(HttpProcessTest, AStreamLostBeforeItsAnswerIsTakenUpWithLastEventId) {
  TempDir tmp;
  const fs::path script = tmp.path() / "holds.sh";
  {
    // "hold" is answered only once "release" comes, then both are.
    std::ofstream f(script);
    f << "#!/bin/sh\n"
         "say() { printf '%s\\n' \"$1\"; }\n"
         "say '{\"type\":\"hello\",\"name\":\"holds\",\"version\":\"1\"}'\n"
         "say '{\"type\":\"register_tool\",\"name\":\"hold\",\"description\":\"h\","
         "\"schema\":null}'\n"
         "say '{\"type\":\"register_tool\",\"name\":\"release\",\"description\":\"r\","
         "\"schema\":null}'\n"
         "say '{\"type\":\"ready\"}'\n"
         "held=\n"
         "while read -r line; do\n"
         "  id=$(printf '%s' \"$line\" | sed -n 's/.*\"id\":\"\\([^\"]*\\)\".*/\\1/p')\n"
         "  case \"$line\" in\n"
         "  *'\"name\":\"hold\"'*) held=$id;"
         " say '{\"type\":\"notify\",\"level\":\"info\",\"message\":\"holding\"}' ;;\n"
         "  *'\"name\":\"release\"'*)\n"
         "    say '{\"type\":\"tool_result\",\"id\":\"'$held'\",\"content\":[{\"type\":\"text\","
         "\"text\":\"released\"}]}'\n"
         "    say '{\"type\":\"tool_result\",\"id\":\"'$id'\",\"content\":[]}' ;;\n"
         "  esac\n"
         "done\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  Server s({"--data-dir", tmp.path().string(), "--", script.string()});
  ASSERT_NE(s.port(), 0) << s.process().err();
  const std::string session = s.Initialize();
  ASSERT_FALSE(session.empty());

  std::string lastSeen;
  {
    Conn call(s.port());
    ASSERT_TRUE(call.Send(request("POST", s.port(), session, toolCall(5, "hold", "{}"), kBoth)));
    // The first event has an id and no data, and says how soon to come back.
    ASSERT_TRUE(call.ReadUntil("holding")) << call.got();
    const std::string& got = call.got();
    const auto prime = got.find("id: ");
    ASSERT_NE(prime, std::string::npos) << got;
    EXPECT_NE(got.find("retry: "), std::string::npos) << got;
    EXPECT_LT(prime, got.find("data: {")) << got;
    const auto logId = got.rfind("id: ", got.find("holding"));
    lastSeen = got.substr(logId + 4, got.find('\n', logId) - logId - 4);
  }  // the client loses the stream here, before the answer
  EXPECT_NE(s.Exchange("POST", session, toolCall(6, "release", "{}"), "application/json")
                .find(R"("id":6,"result")"),
            std::string::npos);

  Conn resumed(s.port());
  std::string get = request("GET", s.port(), session, "", "text/event-stream");
  get.insert(get.find("\r\n\r\n") + 2, "Last-Event-ID: " + lastSeen + "\r\n");
  ASSERT_TRUE(resumed.Send(get));
  EXPECT_NE(
      resumed.ReadAll().find(R"("id":5,"result":{"content":[{"type":"text","text":"released"})"),
      std::string::npos)
      << resumed.got();
  EXPECT_EQ(resumed.got().find("holding"), std::string::npos) << "an event seen is sent again";
  EXPECT_NE(resumed.got().find("\r\n0\r\n\r\n"), std::string::npos) << resumed.got();
}

}  // namespace
}  // namespace kivext_mcp
