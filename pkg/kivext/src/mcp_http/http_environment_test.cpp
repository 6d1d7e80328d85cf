// The HTTP options an extension reads from its environment: every variable lands where the
// command line's option would, and without KIVEXT_MCP_HTTP there is nothing to serve. (Values
// refused at start are the process table of tests/mcp_http_startup_test.cpp.)
#include "http_environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kivext_mcp {
namespace {

// The lookup keeps a reference to vars and returns pointers into its strings, so the map must
// outlive the lookup and stay unchanged while a pointer is in use. The tests pass a named local
// for that reason.
EnvironmentLookup from(const std::map<std::string, std::string>& vars) {
  return [&vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// The brackets around the IPv6 address are gone from host, and the origins come out in order
// without the blanks on either side of their commas. The '*' among them relies on the token file
// set in the same map. KIVEXT_MCP shares the others' beginning but is never looked up, so its
// value does no harm.
TEST(HttpEnvironmentTest, KeepsEveryValue) {
  const std::map<std::string, std::string> vars = {
      {"KIVEXT_MCP_HTTP", "[::1]:8123"},
      {"KIVEXT_MCP_PATH", "/v1/mcp"},
      {"KIVEXT_MCP_TOKEN_FILE", "/run/token"},
      {"KIVEXT_MCP_ALLOW_ORIGIN", "https://a.example, https://b.example ,*"},
      {"KIVEXT_MCP_MAX_CONNECTIONS", "10"},
      {"KIVEXT_MCP_MAX_SESSIONS", "3"},
      {"KIVEXT_MCP_SESSION_IDLE", "90"},
      {"KIVEXT_MCP", "/a/program/of/that/name, not an option"},
  };
  auto o = HttpOptionsFromEnvironment(from(vars));
  ASSERT_TRUE(o.ok()) << o.error().message;
  ASSERT_TRUE(o->has_value());
  // One dereference for the result, one for the optional inside it.
  const HttpOptions& h = **o;
  EXPECT_EQ(h.host, "::1");
  EXPECT_EQ(h.port, 8123);
  EXPECT_EQ(h.path, "/v1/mcp");
  EXPECT_EQ(h.tokenFile, "/run/token");
  EXPECT_EQ(h.allowOrigins,
            (std::vector<std::string>{"https://a.example", "https://b.example", "*"}));
  EXPECT_EQ(h.maxConnections, 10U);
  EXPECT_EQ(h.maxSessions, 3U);
  EXPECT_EQ(h.sessionIdle, std::chrono::seconds(90));
}

// A bare port leaves the host at loopback. The limits and the path are compared with a fresh
// HttpOptions, not with numbers, so changing a default there does not break this test.
TEST(HttpEnvironmentTest, DefaultsAreTheCommandLinesDefaults) {
  const std::map<std::string, std::string> vars = {{"KIVEXT_MCP_HTTP", "0"}};
  auto o = HttpOptionsFromEnvironment(from(vars));
  ASSERT_TRUE(o.ok()) << o.error().message;
  ASSERT_TRUE(o->has_value());
  const HttpOptions defaults;
  EXPECT_EQ((*o)->host, "127.0.0.1");
  EXPECT_EQ((*o)->port, 0);
  EXPECT_EQ((*o)->path, defaults.path);
  EXPECT_EQ((*o)->maxConnections, defaults.maxConnections);
  EXPECT_EQ((*o)->maxSessions, defaults.maxSessions);
  EXPECT_EQ((*o)->sessionIdle, defaults.sessionIdle);
  EXPECT_TRUE((*o)->tokenFile.empty());
  EXPECT_TRUE((*o)->allowOrigins.empty());
}

// Nothing to serve is a success holding an empty optional, not an error.
TEST(HttpEnvironmentTest, WithoutTheVariableThereIsNothingToServe) {
  const std::map<std::string, std::string> vars = {{"KIVEXT_PROTOCOL", "mcp"}};
  auto o = HttpOptionsFromEnvironment(from(vars));
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_FALSE(o->has_value());
}

}  // namespace
}  // namespace kivext_mcp
