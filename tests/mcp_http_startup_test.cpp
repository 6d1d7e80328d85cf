// An extension asked to serve MCP over HTTP (KIVEXT_MCP_HTTP) with settings it cannot take
// stops at start: it names the variable and why, listens nowhere, writes nothing on stdout,
// and never shows the token it read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host_process.hpp"
#include "mcp_process.hpp"

#if defined(KIVEXT_TODO_PANEL)

namespace {

using host_tests::TempDir;
using mcp_tests::McpProcess;
using std::chrono::milliseconds;

// What a row can use: a scratch directory, and a loopback port something already listens on.
struct Context {
  // Token files are written here, and the same directory goes to the extension as KIVEXT_DATA_DIR.
  std::string dir;
  int busyPort;
};

// The environment is a function because the table is built before any test runs, while the
// directory and the busy port exist only once a test body has started.
struct StartupCase {
  // Also becomes the suffix of the test's name, so it must be unique in the table and hold only
  // characters googletest accepts there.
  const char* name;
  // The environment beside KIVEXT_DATA_DIR (KIVEXT_PROTOCOL=mcp is not implied).
  std::function<std::vector<std::string>(const Context&)> env;
  const char* says;  // a part of the error line
};

// googletest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const StartupCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds the protocol variable, so a row fails for its HTTP setting and not for the missing
// protocol, which only the first row is about.
std::vector<std::string> mcp(std::vector<std::string> more) {
  more.insert(more.begin(), "KIVEXT_PROTOCOL=mcp");
  return more;
}

// A token file holding text, in the row's directory.
std::string tokenFile(const Context& c, const std::string& text) {
  const std::string file = c.dir + "/token";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child can read it.
  std::ofstream(file) << text;
  return file;
}

const StartupCase kCases[] = {
    {"HttpWithoutTheProtocol",
     [](const Context&) { return std::vector<std::string>{"KIVEXT_MCP_HTTP=127.0.0.1:0"}; },
     "KIVEXT_MCP_HTTP serves MCP over HTTP, which needs KIVEXT_PROTOCOL=mcp"},
    {"EmptyAddress", [](const Context&) { return mcp({"KIVEXT_MCP_HTTP="}); },
     "KIVEXT_MCP_HTTP needs a port from 0 to 65535"},
    {"PortNotANumber", [](const Context&) { return mcp({"KIVEXT_MCP_HTTP=80a"}); },
     "KIVEXT_MCP_HTTP needs a port from 0 to 65535"},
    {"PortTooBig", [](const Context&) { return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:65536"}); },
     "KIVEXT_MCP_HTTP needs a port from 0 to 65535"},
    {"HostName", [](const Context&) { return mcp({"KIVEXT_MCP_HTTP=example.com:80"}); },
     "KIVEXT_MCP_HTTP needs an IP address"},
    {"Ipv6WithoutBrackets", [](const Context&) { return mcp({"KIVEXT_MCP_HTTP=::1:80"}); },
     "in brackets"},
    {"AnyAddressWithoutToken", [](const Context&) { return mcp({"KIVEXT_MCP_HTTP=0.0.0.0:0"}); },
     "refusing to listen on 0.0.0.0 without KIVEXT_MCP_TOKEN_FILE"},
    {"AnyIpv6WithoutToken", [](const Context&) { return mcp({"KIVEXT_MCP_HTTP=[::]:0"}); },
     "without KIVEXT_MCP_TOKEN_FILE"},
    {"EveryOriginWithoutToken",
     [](const Context&) {
       // The address is loopback, so the refusal must come from the star, which stands second in
       // the list and after a space.
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:0", "KIVEXT_MCP_ALLOW_ORIGIN=https://a.example, *"});
     },
     "KIVEXT_MCP_ALLOW_ORIGIN '*' without KIVEXT_MCP_TOKEN_FILE"},
    {"EmptyOriginInTheList",
     [](const Context&) {
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:0", "KIVEXT_MCP_ALLOW_ORIGIN=https://a.example,,"});
     },
     "KIVEXT_MCP_ALLOW_ORIGIN needs an origin"},
    {"PathRelative",
     [](const Context&) {
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:0", "KIVEXT_MCP_PATH=mcp"});
     },
     "KIVEXT_MCP_PATH needs an absolute path"},
    {"NoSessionsAllowed",
     [](const Context&) {
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:0", "KIVEXT_MCP_MAX_SESSIONS=0"});
     },
     "KIVEXT_MCP_MAX_SESSIONS needs a whole number from 1"},
    {"ConnectionsNotANumber",
     [](const Context&) {
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:0", "KIVEXT_MCP_MAX_CONNECTIONS=many"});
     },
     "KIVEXT_MCP_MAX_CONNECTIONS needs a whole number from 1"},
    {"IdleTooLong",
     [](const Context&) {
       // A whole number above 1, so it is the upper bound that refuses it; the expected text
       // quotes just the start of the range.
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:0", "KIVEXT_MCP_SESSION_IDLE=99999999"});
     },
     "KIVEXT_MCP_SESSION_IDLE needs a whole number from 1"},
    // An option of HTTP on stdio would be silently ignored: refused instead.
    {"PathWithoutHttp", [](const Context&) { return mcp({"KIVEXT_MCP_PATH=/mcp"}); },
     "KIVEXT_MCP_PATH needs KIVEXT_MCP_HTTP"},
    {"TokenFileMissing",
     [](const Context& c) {
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:0", "KIVEXT_MCP_TOKEN_FILE=" + c.dir + "/none"});
     },
     "cannot read the token file"},
    {"TokenFileEmpty",
     [](const Context& c) {
       // The file is not zero bytes long: it holds a single newline, which must not count as a
       // token.
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:0", "KIVEXT_MCP_TOKEN_FILE=" + tokenFile(c, "\n")});
     },
     "holds no token"},
    // The token is refused without being shown (the test looks for its distinctive part).
    {"TokenWithASpace",
     [](const Context& c) {
       // The part after the space must stay equal to the literal the test body searches for, or
       // the leak check would pass without looking for this token.
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:0",
                   "KIVEXT_MCP_TOKEN_FILE=" + tokenFile(c, "secret 7d3e91b0\n")});
     },
     "must be visible ASCII without spaces"},
    {"AddressInUse",
     [](const Context& c) {
       return mcp({"KIVEXT_MCP_HTTP=127.0.0.1:" + std::to_string(c.busyPort)});
     },
     "127.0.0.1"},
};

class McpHttpStartupTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(McpHttpStartupTest, FailsNamingWhyAndListensNowhere) {
  TempDir tmp;
  // Close-on-exec keeps the child from inheriting this listener.
  const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(busy, 0);
  // Zeroed, so the port is 0 and bind lets the kernel pick a free one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  // Replaces port 0 with the port actually bound, so it has to follow bind.
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // Building the environment may also write the token file, so it happens before the child starts.
  // The port is converted from network byte order.
  std::vector<std::string> env = GetParam().env({tmp.path().string(), ntohs(a.sin_port)});
  env.push_back("KIVEXT_DATA_DIR=" + tmp.path().string());

  McpProcess p({KIVEXT_TODO_PANEL}, env);
  // The busy socket is closed only after this wait, so the port stays taken for as long as the
  // child is starting.
  auto status = p.Wait(milliseconds(20000));
  ::close(busy);
  // Stops here when there is no exit status, since the next check dereferences it.
  ASSERT_TRUE(status) << p.err();
  // Exactly 1: death by a signal or another exit code fails the row.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << p.err();
  EXPECT_NE(p.err().find(GetParam().says), std::string::npos) << p.err();
  EXPECT_EQ(p.err().find("listening on"), std::string::npos) << p.err();
  // Checked for every row, though only TokenWithASpace puts this text in a file.
  EXPECT_EQ(p.err().find("7d3e91b0"), std::string::npos) << p.err();
  // The message is evaluated only on failure, when there is at least one line for front() to
  // return.
  EXPECT_TRUE(p.lines().empty()) << p.lines().front();
}

INSTANTIATE_TEST_SUITE_P(Rows, McpHttpStartupTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

#endif
