/*
 * Checks reading of POST bodies and responses against the real JSON-RPC helpers rather than
 * hand-written expectations where the two must agree. Responses are built with mcp::ResultResponse
 * and mcp::ErrorResponse, so a change to their layout shows up here. The body cases run as one
 * table through ReadPost; negotiation, cancel keys and batch joining have tests of their own.
 */
#include "http_exchange.hpp"

#include <gtest/gtest.h>

#include <string>

#include "jsonrpc.hpp"
#include "mcp_mapping.hpp"

namespace kivext_mcp {
namespace {

namespace mcp = kivext::mcp;

TEST(ResponseIdKeyTest, IsTheKeyTheRequestWasReadWith) {
  // The request's key (from the JSON-RPC reader) and the key read back from the bridge's
  // response must agree, or the answer never finds its exchange.
  for (std::string id : {"1", "-7", "\"a\"", "\"\\u0061\"", "\"1\"", "\"x\\\"y\""}) {
    // Each id is spliced in as raw JSON text, so the strings carry their own quotes and escapes.
    auto read = mcp::ReadMessage(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    ASSERT_TRUE(std::holds_alternative<mcp::Message>(read)) << id;
    const auto& m = std::get<mcp::Message>(read);
    EXPECT_EQ(ResponseIdKey(mcp::ResultResponse(m.id, "{}")), m.idKey) << id;
    EXPECT_EQ(ResponseIdKey(mcp::ErrorResponse(m.id, -32603, "x")), m.idKey) << id;
  }
  // The number 1 and the string "1" are different ids and must not share a key, or one request
  // could get the other's answer.
  EXPECT_NE(ResponseIdKey(mcp::ResultResponse("1", "{}")),
            ResponseIdKey(mcp::ResultResponse("\"1\"", "{}")));
}

TEST(ResponseIdKeyTest, NoneForANotificationOrANullId) {
  EXPECT_FALSE(ResponseIdKey(mcp::Notification("notifications/message", "{}")));
  EXPECT_FALSE(ResponseIdKey(mcp::ErrorResponse("null", -32700, "x")));
  EXPECT_FALSE(ResponseIdKey(""));
}

TEST(IsResultTest, TellsAResultFromAnError) {
  // The comma inside the id shows that the id is skipped as a whole JSON value, not cut at the
  // first comma.
  EXPECT_TRUE(IsResult(mcp::ResultResponse("\"a,b\"", "{}")));
  // The error's message holds the text of a result member; only what directly follows the id may
  // decide.
  EXPECT_FALSE(IsResult(mcp::ErrorResponse("1", -32602, "\"result\":")));
  EXPECT_FALSE(IsResult(mcp::Notification("x", "{}")));
}

// One body and what ReadPost should make of it. When fails is true the fields after it are not
// looked at.
struct PostCase {
  std::string name;
  std::string body;
  bool fails;
  bool batch = false;
  std::size_t requests = 0;
  std::size_t failures = 0;
  bool initialize = false;
  bool reachesExtension = false;
};

class ReadPostTest : public ::testing::TestWithParam<PostCase> {};

TEST_P(ReadPostTest, ReadsWhatTheExchangeWaitsFor) {
  const auto& c = GetParam();
  auto read = ReadPost(c.body);
  if (c.fails) {
    ASSERT_TRUE(std::holds_alternative<PostFailure>(read));
    // Only the presence of an error member is checked, not its code or wording.
    EXPECT_NE(std::get<PostFailure>(read).response.find("\"error\""), std::string::npos);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<PostBody>(read));
  const auto& b = std::get<PostBody>(read);
  EXPECT_EQ(b.batch, c.batch);
  std::size_t requests = 0;
  // Notifications and responses are in messages too, so the requests have to be counted apart.
  for (const auto& m : b.messages) requests += m.isRequest ? 1 : 0;
  EXPECT_EQ(requests, c.requests);
  EXPECT_EQ(b.failures.size(), c.failures);
  EXPECT_EQ(b.initialize, c.initialize);
  EXPECT_EQ(b.reachesExtension, c.reachesExtension);
}

// In BatchMixed the ping is the one request, the bare 7 the one failure, and the notification "n"
// counts as neither. EmptyBatch and BrokenBatch fail as a whole, because the split itself fails
// before any element is read.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadPostTest,
    ::testing::Values(
        PostCase{"Empty", "", true}, PostCase{"Blank", " \r\n", true},
        PostCase{"NoJson", "{", true}, PostCase{"NoJsonRpc", R"({"id":1})", true},
        PostCase{"EmptyBatch", "[]", true}, PostCase{"BrokenBatch", "[{]", true},
        PostCase{
            "Initialize",
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
            false, false, 1, 0, true},
        PostCase{"Notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                 false},
        PostCase{"Response", R"({"jsonrpc":"2.0","id":5,"result":{}})", false},
        PostCase{"ToolCall", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{}})", false,
                 false, 1, 0, false, true},
        PostCase{"PromptGet", R"({"jsonrpc":"2.0","id":2,"method":"prompts/get"})", false, false, 1,
                 0, false, true},
        PostCase{"List", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", false, false, 1},
        PostCase{"BatchMixed",
                 R"([{"jsonrpc":"2.0","id":1,"method":"ping"},7,{"jsonrpc":"2.0","method":"n"}])",
                 false, true, 1, 1},
        // Initialize counts only alone; in a batch it is the bridge's to refuse.
        PostCase{"InitializeInBatch",
                 R"([{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}])", false, true,
                 1}),
    [](const auto& p) { return p.param.name; });

TEST(ReadPostTest, InitializeNegotiatesAsTheBridgeDoes) {
  // The argument is raw JSON, which lets the last check pass the number 5 where a string belongs.
  auto v = [](std::string requested) {
    auto read =
        ReadPost(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)" +
                 requested + "}}");
    return std::get<PostBody>(read).requestedVersion;
  };
  EXPECT_EQ(v("\"2025-03-26\""), "2025-03-26");
  EXPECT_EQ(v("\"1999-01-01\""), std::string(mcp::NegotiateVersion("1999-01-01")));
  // A version that is no string is dropped by the member lookup and negotiated like an absent one.
  EXPECT_EQ(v("5"), std::string(mcp::NegotiateVersion("")));
}

TEST(ReadPostTest, ACancelNamesTheRequestsKey) {
  auto read = ReadPost(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"x","requestId":"r1"}})");
  const auto& b = std::get<PostBody>(read);
  ASSERT_EQ(b.messages.size(), 1U);
  // The "s:" in front marks a key made from a string id, as in the requests' own keys.
  EXPECT_EQ(b.messages[0].cancels, "s:r1");
  auto plain =
      ReadPost(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":{}}})");
  // An object cannot be an id, so the notification names no request, but it is still kept as a
  // message.
  EXPECT_EQ(std::get<PostBody>(plain).messages[0].cancels, "");
}

TEST(JoinBatchTest, MakesOneArray) {
  EXPECT_EQ(JoinBatch({"1", "{}"}), "[1,{}]");
  EXPECT_EQ(JoinBatch({}), "[]");
}

}  // namespace
}  // namespace kivext_mcp
