/*
 * Checks what ParseBridgeOptions makes of whole command lines that use the HTTP options; no server
 * is started. A table covers the forms of the listening address and the refusals, each row
 * expecting either a host and port or a piece of an error message. Two single tests then check
 * that each option's value reaches its field, and that HTTP stays off unless asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_options.hpp"

namespace kivext_mcp {
namespace {

// A row that expects an error leaves out host and port, which are compared only when parsing
// succeeds.
struct OptionsCase {
  std::string name;
  std::vector<std::string> args;
  std::string error;  // a part of the message; empty: parses
  std::string host = "127.0.0.1";
  int port = 0;
};

class HttpOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(HttpOptionsTest, ParsesOrSaysWhy) {
  auto args = GetParam().args;
  // Each row gets the same command, so rows spell out only the options: {"--http=0"} is parsed as
  // --http=0 -- ext.
  args.insert(args.end(), {"--", "ext"});
  auto o = ParseBridgeOptions(args);
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(o.ok());
    // Only a part of the message is matched, so its other words may change without breaking the
    // row.
    EXPECT_NE(o.error().message.find(GetParam().error), std::string::npos) << o.error().message;
    return;
  }
  // ASSERT, not EXPECT: the lines below read the value, which exists only on success.
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_TRUE(o->http);
  EXPECT_EQ(o->httpOptions.host, GetParam().host);
  EXPECT_EQ(o->httpOptions.port, GetParam().port);
  // The "--" must be gone and the command must hold nothing of the options before it.
  EXPECT_EQ(o->command, (std::vector<std::string>{"ext"}));
}

// The values sit close to the rules they test. 65536 is the first port past the range, and
// 99999999 seconds is above the 604800 allowed. EveryOriginWithoutToken puts '*' second, so the
// check has to look past the first origin. EveryOriginWithToken gives the token last, which passes
// only if the checks across options wait until all are read. The lambda makes each row's name part
// of its test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, HttpOptionsTest,
    ::testing::Values(
        OptionsCase{"PortAlone", {"--http", "8080"}, "", "127.0.0.1", 8080},
        OptionsCase{"PortZero", {"--http=0"}, "", "127.0.0.1", 0},
        OptionsCase{"LoopbackHost", {"--http", "127.0.0.1:9000"}, "", "127.0.0.1", 9000},
        OptionsCase{"Localhost", {"--http", "localhost:9000"}, "", "127.0.0.1", 9000},
        OptionsCase{"Ipv6Loopback", {"--http", "[::1]:9000"}, "", "::1", 9000},
        OptionsCase{"OtherLoopback", {"--http", "127.0.0.2:1"}, "", "127.0.0.2", 1},
        OptionsCase{"NonLoopbackWithToken",
                    {"--http", "0.0.0.0:80", "--token-file", "/t"},
                    "",
                    "0.0.0.0",
                    80},
        OptionsCase{"NonLoopbackWithoutToken", {"--http", "0.0.0.0:80"}, "without --token-file"},
        OptionsCase{"LanWithoutToken", {"--http", "192.168.1.2:80"}, "without --token-file"},
        OptionsCase{"AnyIpv6WithoutToken", {"--http", "[::]:80"}, "without --token-file"},
        OptionsCase{"EveryOriginWithoutToken",
                    {"--http", "0", "--allow-origin", "https://a", "--allow-origin", "*"},
                    "'*' without --token-file"},
        OptionsCase{"EveryOriginWithToken",
                    {"--http", "8080", "--allow-origin", "*", "--token-file", "/t"},
                    "",
                    "127.0.0.1",
                    8080},
        OptionsCase{"HostName", {"--http", "example.com:80"}, "an IP address"},
        OptionsCase{"PortTooBig", {"--http", "65536"}, "a port from 0 to 65535"},
        OptionsCase{"PortNotANumber", {"--http", "80a"}, "a port from 0 to 65535"},
        OptionsCase{"PortEmpty", {"--http", "127.0.0.1:"}, "a port from 0 to 65535"},
        OptionsCase{"Ipv6WithoutBrackets", {"--http", "::1:80"}, "in brackets"},
        OptionsCase{"BracketUnclosed", {"--http", "[::1:80"}, "[HOST:]PORT"},
        OptionsCase{"PathRelative", {"--http", "0", "--path", "mcp"}, "an absolute path"},
        OptionsCase{"PathWithQuery", {"--http", "0", "--path", "/mcp?x"}, "an absolute path"},
        OptionsCase{"ZeroConnections", {"--http", "0", "--max-connections", "0"}, "from 1"},
        OptionsCase{"SessionsNotANumber", {"--http", "0", "--max-sessions", "x"}, "from 1"},
        OptionsCase{"IdleTooLong", {"--http", "0", "--session-idle", "99999999"}, "from 1"},
        OptionsCase{"HttpOptionWithoutHttp", {"--path", "/x"}, "--path needs --http"},
        OptionsCase{"OriginWithoutHttp", {"--allow-origin", "https://a"}, "needs --http"},
        OptionsCase{"UnknownOption", {"--http", "0", "--bogus"}, "unknown option --bogus"}),
    [](const auto& p) { return p.param.name; });

// A plain TEST can share the fixture's name, because the table's tests register under
// CommandLines/HttpOptionsTest. The values differ from the defaults in HttpOptions, so an option
// that was read but dropped would show. --allow-origin appears once with a separate value and once
// with "=", covering both spellings.
TEST(HttpOptionsTest, KeepsEveryValue) {
  auto o = ParseBridgeOptions({"--http",
                               "127.0.0.1:0",
                               "--path",
                               "/v1/mcp",
                               "--token-file",
                               "/run/token",
                               "--allow-origin",
                               "https://a.example",
                               "--allow-origin=https://b.example",
                               "--max-connections",
                               "10",
                               "--max-sessions",
                               "3",
                               "--session-idle",
                               "90",
                               "--data-dir",
                               "/d",
                               "--timeout",
                               "700",
                               "--",
                               "ext",
                               "--flag"});
  ASSERT_TRUE(o.ok()) << o.error().message;
  const auto& h = o->httpOptions;
  EXPECT_EQ(h.path, "/v1/mcp");
  EXPECT_EQ(h.tokenFile, "/run/token");
  // Both origins are kept, in the order given.
  EXPECT_EQ(h.allowOrigins, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(h.maxConnections, 10U);
  EXPECT_EQ(h.maxSessions, 3U);
  // --session-idle counts seconds, while --timeout below counts milliseconds.
  EXPECT_EQ(h.sessionIdle, std::chrono::seconds(90));
  EXPECT_EQ(o->dataDir, "/d");
  EXPECT_EQ(o->timeout, std::chrono::milliseconds(700));
  // Whatever follows "--" belongs to the command, so --flag is passed on and not refused as an
  // unknown option.
  EXPECT_EQ(o->command, (std::vector<std::string>{"ext", "--flag"}));
}

// The http flag is what tells the two modes apart: httpOptions holds a default host and path even
// when --http is absent.
TEST(HttpOptionsTest, WithoutHttpTheBridgeServesStdio) {
  auto o = ParseBridgeOptions({"--", "ext"});
  ASSERT_TRUE(o.ok());
  EXPECT_FALSE(o->http);
}

}  // namespace
}  // namespace kivext_mcp
