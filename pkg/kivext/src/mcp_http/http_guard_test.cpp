/*
 * Runs the header checks over tables of cases, each row naming the one thing it varies. Host and
 * Origin rows share a case type and a handful of endpoints; tokens and Accept headers have case
 * types of their own. Plain tests cover the CORS headers, content types and session ids. Rows
 * often come in pairs that differ in one detail, so that a failure points at the rule that moved.
 */
#include "http_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivext_mcp {
namespace {

// Serves both the Host and the Origin table; the suite that uses a row decides which check the
// header goes to.
struct RequestCase {
  std::string name;
  HttpEndpoint endpoint;
  std::string header;  // Host or Origin
  bool allowed;
};

// The port is not 80, so it has to appear in every Host and Origin that is to match.
const HttpEndpoint kLoopback{"127.0.0.1", 8123, {}};
const HttpEndpoint kLoopback6{"::1", 8123, {}};
// Has no name of its own: any Host passes, but no Origin counts as its own.
const HttpEndpoint kAny{"0.0.0.0", 8123, {}};
// A plain network address, so the loopback names do not apply, with one foreign origin let in.
const HttpEndpoint kLan{"192.168.1.20", 8123, {"https://app.example.com"}};
const HttpEndpoint kEveryOrigin{"127.0.0.1", 8123, {"*"}};
// The one endpoint whose port a client may leave out.
const HttpEndpoint kPort80{"127.0.0.1", 80, {}};

class HostTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(HostTest, NamesTheServerOrIsRefused) {
  EXPECT_EQ(HostAllowed(GetParam().header, GetParam().endpoint), GetParam().allowed);
}

// NoPort and HttpPortLeftOut send the same "localhost" and differ only in the endpoint's port. The
// last row is blank rather than empty: it must be trimmed to nothing before the rule for every
// address gets to accept it.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostTest,
    ::testing::Values(RequestCase{"LoopbackAddress", kLoopback, "127.0.0.1:8123", true},
                      RequestCase{"Localhost", kLoopback, "localhost:8123", true},
                      RequestCase{"LocalhostAnyCase", kLoopback, "LocalHost:8123", true},
                      RequestCase{"Ipv6Loopback", kLoopback, "[::1]:8123", true},
                      RequestCase{"ListenedOnIpv6", kLoopback6, "[::1]:8123", true},
                      RequestCase{"OtherPort", kLoopback, "localhost:9999", false},
                      RequestCase{"NoPort", kLoopback, "localhost", false},
                      RequestCase{"HttpPortLeftOut", kPort80, "localhost", true},
                      RequestCase{"HttpPortGiven", kPort80, "127.0.0.1:80", true},
                      RequestCase{"HttpPortOtherName", kPort80, "evil.example", false},
                      // A name of the attacker's that resolves to 127.0.0.1: DNS rebinding.
                      RequestCase{"RebindingName", kLoopback, "evil.example:8123", false},
                      RequestCase{"Empty", kLoopback, "", false},
                      RequestCase{"LanAddress", kLan, "192.168.1.20:8123", true},
                      RequestCase{"LanLocalhostIsNotIt", kLan, "localhost:8123", false},
                      RequestCase{"EveryAddressTakesAnyName", kAny, "server.lan:8123", true},
                      RequestCase{"EveryAddressNeedsSomeName", kAny, "  ", false}),
    [](const auto& p) { return p.param.name; });

class OriginTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(OriginTest, IsTheServersOwnOrAllowed) {
  EXPECT_EQ(OriginAllowed(GetParam().header, GetParam().endpoint), GetParam().allowed);
}

// An origin is scheme, host and port together, so https on the own port is refused. A sandboxed
// page sends the word "null", which is not the same as sending no Origin and must not pass as
// such. The listed origin matches in any case, like the own names.
INSTANTIATE_TEST_SUITE_P(
    Origins, OriginTest,
    ::testing::Values(
        RequestCase{"NoneFromAProgram", kLoopback, "", true},
        RequestCase{"OwnLocalhost", kLoopback, "http://localhost:8123", true},
        RequestCase{"OwnAddress", kLoopback, "http://127.0.0.1:8123", true},
        RequestCase{"AnotherSite", kLoopback, "http://evil.example", false},
        RequestCase{"OwnOnHttpPortLeftOut", kPort80, "http://localhost", true},
        RequestCase{"AnotherSiteOnThePort", kLoopback, "http://evil.example:8123", false},
        RequestCase{"HttpsIsAnotherOrigin", kLoopback, "https://localhost:8123", false},
        RequestCase{"SandboxedPage", kLoopback, "null", false},
        RequestCase{"AllowListed", kLan, "https://app.example.com", true},
        RequestCase{"AllowListedAnyCase", kLan, "HTTPS://APP.example.com", true},
        RequestCase{"NotAllowListed", kLan, "https://other.example.com", false},
        RequestCase{"EveryAddressHasNoOwnOrigin", kAny, "http://0.0.0.0:8123", false},
        RequestCase{"StarAllowsAll", kEveryOrigin, "http://evil.example", true}),
    [](const auto& p) { return p.param.name; });

// The token itself is the same for all rows and is given in the test body; only the header varies.
struct TokenCase {
  std::string name;
  std::string authorization;
  bool matches;
};

class TokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTest, MatchesOnlyTheBearerToken) {
  EXPECT_EQ(TokenMatches(GetParam().authorization, "s3cret-token"), GetParam().matches);
}

// Longer agrees with the token in all its 12 bytes, so only the length tells it apart. Prefix is
// the reverse. In NoSpace the first seven characters are "Bearers", which is not the scheme with
// its space. The scheme may be in any case, the token may not, as FirstByteWrong and LastByteWrong
// show.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenTest,
    ::testing::Values(TokenCase{"Exact", "Bearer s3cret-token", true},
                      TokenCase{"SchemeAnyCase", "bearer s3cret-token", true},
                      TokenCase{"TrailingBlank", "Bearer s3cret-token ", true},
                      TokenCase{"Missing", "", false}, TokenCase{"SchemeOnly", "Bearer ", false},
                      TokenCase{"OtherScheme", "Basic s3cret-token", false},
                      TokenCase{"Prefix", "Bearer s3cret", false},
                      TokenCase{"Longer", "Bearer s3cret-token2", false},
                      TokenCase{"LastByteWrong", "Bearer s3cret-tokeN", false},
                      TokenCase{"FirstByteWrong", "Bearer S3cret-token", false},
                      TokenCase{"NoSpace", "Bearers3cret-token", false}),
    [](const auto& p) { return p.param.name; });

TEST(TokenTest, AnEmptyTokenMatchesNothing) {
  // Both sides are empty here and would compare equal; the check on the token must come first.
  EXPECT_FALSE(TokenMatches("Bearer ", ""));
  EXPECT_FALSE(TokenMatches("Bearer x", ""));
}

// A header and the two kinds of answer it should allow, each judged on its own.
struct AcceptCase {
  std::string name;
  std::string accept;
  bool json;
  bool eventStream;
};

class AcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptTest, ReadsWhatTheClientTakes) {
  const auto a = ReadAccept(GetParam().accept);
  EXPECT_EQ(a.json, GetParam().json);
  EXPECT_EQ(a.eventStream, GetParam().eventStream);
}

// WithQuality shows that a nonzero quality only means yes: 0.9 and 0.5 are not ranked against each
// other. Neither has a range of the text family, yet "text/html" must not be taken for an event
// stream.
INSTANTIATE_TEST_SUITE_P(
    Accepts, AcceptTest,
    ::testing::Values(
        AcceptCase{"Both", "application/json, text/event-stream", true, true},
        AcceptCase{"JsonOnly", "application/json", true, false},
        AcceptCase{"StreamOnly", "text/event-stream", false, true},
        AcceptCase{"Absent", "", true, true}, AcceptCase{"Any", "*/*", true, true},
        AcceptCase{"WithQuality", "application/json;q=0.9,text/event-stream;q=0.5", true, true},
        AcceptCase{"RefusedByZeroQuality", "application/json;q=0, text/event-stream", false, true},
        AcceptCase{"Neither", "text/html", false, false},
        AcceptCase{"AnyCase", "Application/JSON", true, false}),
    [](const auto& p) { return p.param.name; });

TEST(CorsTest, AnAllowedOriginMayReadTheResponseAndItsSession) {
  EXPECT_EQ(CorsHeaders(""), "");
  const std::string h = CorsHeaders("https://app.example.com");
  EXPECT_NE(h.find("Access-Control-Allow-Origin: https://app.example.com\r\n"), std::string::npos);
  EXPECT_NE(h.find("Access-Control-Expose-Headers: Mcp-Session-Id"), std::string::npos);
  EXPECT_NE(h.find("Vary: Origin\r\n"), std::string::npos);
  // These are the request headers a page may send; a browser blocks the real request if the
  // preflight answer leaves out one it needs.
  for (const char* header : {"Authorization", "Content-Type", "Mcp-Session-Id",
                             "MCP-Protocol-Version", "Last-Event-ID"}) {
    EXPECT_NE(CorsPreflightHeaders().find(header), std::string::npos) << header;
  }
}

TEST(ContentTypeTest, TakesJsonInAnyCaseWithParameters) {
  EXPECT_TRUE(IsJsonContentType("application/json"));
  EXPECT_TRUE(IsJsonContentType("Application/JSON; charset=utf-8"));
  // Blanks on both sides of the type are dropped, also the one before the semicolon.
  EXPECT_TRUE(IsJsonContentType(" application/json ;charset=utf-8"));
  EXPECT_FALSE(IsJsonContentType(""));
  EXPECT_FALSE(IsJsonContentType("text/plain"));
  // The whole type must match, not just its beginning.
  EXPECT_FALSE(IsJsonContentType("application/json-seq"));
  // Parameters are cut off before the comparison, so JSON named in one of them does not count.
  EXPECT_FALSE(IsJsonContentType("text/plain; x=application/json"));
}

TEST(SessionIdTest, TakesOnlyWhatTheServerCouldHaveMade) {
  EXPECT_TRUE(SessionIdWellFormed("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(SessionIdWellFormed(""));
  EXPECT_FALSE(SessionIdWellFormed("has space"));
  // The explicit length of 8 keeps the NUL and what follows; without it the string would end at
  // "nul" and be well formed.
  EXPECT_FALSE(SessionIdWellFormed(std::string("nul\0byte", 8)));
  // One byte over the limit of 128.
  EXPECT_FALSE(SessionIdWellFormed(std::string(129, 'a')));
  EXPECT_FALSE(SessionIdWellFormed("caf\xC3\xA9"));
}

}  // namespace
}  // namespace kivext_mcp
