/*
 * Checks the JSON lines of the four MCP request frames in both directions. The first test encodes
 * records, compares the exact text, key order included, and decodes lines to see that the values
 * survive. The second feeds malformed lines straight to the decoders and expects an error result
 * from each. The tests share no state, and each table row is traced so that a failure names its
 * case.
 */
#include "extproto/mcp_request_frames.hpp"

#include <gtest/gtest.h>

#include <string>

namespace extproto {
namespace {

TEST(McpRequestFramesTest, EachFrameReadsBackAsWritten) {
  struct Case {
    const char* name;
    McpClientResponse response;
    const char* line;
  };
  const Case cases[] = {
      {"result",
       {"3.1#2", R"({"action":"accept"})", 0, ""},
       R"({"type":"mcp_client_response","id":"3.1#2","result":{"action":"accept"}})"},
      {"error",
       {"4#1", "", -32601, "no \"sampling\""},
       R"({"type":"mcp_client_response","id":"4#1","error":{"code":-32601,"message":"no \"sampling\""}})"},
      {"result no JSON",
       {"5#1", "{", 0, ""},
       R"({"type":"mcp_client_response","id":"5#1","error":{"code":-32603,"message":"the answer is not one JSON value"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = EncodeMcpClientResponse(c.response);
    EXPECT_EQ(line, c.line);
    auto back = DecodeMcpClientResponse(line);
    // ASSERT leaves the whole test here, since back holds no record to dereference after a failed
    // decode; the remaining rows are then not run.
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back->ID, c.response.ID);
    // The row with Result "{" does not round-trip: the encoder replaces the broken JSON with error
    // -32603, so the line differs from the record and only its ID can be compared.
    if (c.response.Result != "{") {
      EXPECT_EQ(back->Result, c.response.Result);
      EXPECT_EQ(back->Code, c.response.Code);
      EXPECT_EQ(back->Message, c.response.Message);
    }
  }

  McpProgress p{"7", 2.5, 10.0, "half"};
  EXPECT_EQ(EncodeMcpProgress(p),
            R"({"type":"mcp_progress","id":"7","progress":2.5,"total":10,"message":"half"})");
  auto pb = DecodeMcpProgress(EncodeMcpProgress(p));
  ASSERT_TRUE(pb.ok());
  EXPECT_EQ(pb->Progress, 2.5);
  // Total is an optional, and an empty one compares unequal to 10.0, so this also proves it is
  // present.
  EXPECT_EQ(pb->Total, 10.0);
  EXPECT_EQ(pb->Message, "half");
  auto bare = DecodeMcpProgress(EncodeMcpProgress({"8", 1, std::nullopt, ""}));
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->Total.has_value());

  McpClientRequest q{"7#1", "elicitation/create", R"({"message":"m"})"};
  EXPECT_EQ(
      EncodeMcpClientRequest(q),
      R"({"type":"mcp_client_request","id":"7#1","method":"elicitation/create","params":{"message":"m"}})");
  auto qb = DecodeMcpClientRequest(EncodeMcpClientRequest(q));
  ASSERT_TRUE(qb.ok());
  EXPECT_EQ(qb->Params, q.Params);

  EXPECT_EQ(EncodeMcpCancelled({"9"}), R"({"type":"mcp_cancelled","id":"9"})");
  EXPECT_EQ(DecodeMcpCancelled(R"({"type":"mcp_cancelled","id":"9"})")->ID, "9");
}

TEST(McpRequestFramesTest, LinesOfTheWrongShapeDoNotDecode) {
  enum Which { kProgress, kCancelled, kRequest, kResponse };
  struct Case {
    const char* line;
    Which which;
  };
  // Near misses matter here: a null total is refused rather than read as absent, a code of 1.5 is
  // no integer, and text after the closing brace fails the line.
  const Case cases[] = {
      {"", kCancelled},
      {"[]", kResponse},
      {R"({"id":1})", kCancelled},
      {R"({"id":"1","progress":"x"})", kProgress},
      {R"({"id":"1","total":null})", kProgress},
      {R"({"id":"1","params":[]})", kRequest},
      {R"({"id":"1","method":2})", kRequest},
      {R"({"id":"1","error":{"code":"x"}})", kResponse},
      {R"({"id":"1","error":{"code":1.5}})", kResponse},
      {R"({"id":"1","error":5})", kResponse},
      {R"({"id":"1")", kResponse},
      {R"({"id":"1"} x)", kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts as true so that a row whose kind no case handles fails the test.
    bool ok = true;
    switch (c.which) {
      case kProgress:
        ok = DecodeMcpProgress(c.line).ok();
        break;
      case kCancelled:
        ok = DecodeMcpCancelled(c.line).ok();
        break;
      case kRequest:
        ok = DecodeMcpClientRequest(c.line).ok();
        break;
      case kResponse:
        ok = DecodeMcpClientResponse(c.line).ok();
        break;
    }
    EXPECT_FALSE(ok);
  }
}

}  // namespace
}  // namespace extproto
