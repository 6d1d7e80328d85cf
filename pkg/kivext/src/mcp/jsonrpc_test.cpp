/*
 * Checks how odd and broken input lines are read, and how written messages are escaped. The reader
 * test runs a table of lines through ReadMessage and compares the outcome, the error code and the
 * id. It then feeds the same line to a newly built Bridge, bare and wrapped as a batch, and parses
 * what comes back. The writer test compares whole output strings.
 */
#include "jsonrpc.hpp"

#include <gtest/gtest.h>

#include <string>

#include <kivext/json/reader.hpp>

#include "bridge.hpp"

namespace kivext::mcp {
namespace {

bool isOneJsonValue(std::string_view text) {
  kivext::json::Reader r(text);
  // Finish is needed after Skip, which reads just the first value: two values in a row, such as
  // {}{}, would otherwise pass.
  return r.Skip().ok() && r.Finish().ok();
}

// Lines a client (or anything writing to the bridge's stdin) may send: each is read as the
// message or the failure it is, and the bridge answers it with one valid JSON line at most.
TEST(JsonRpcReaderTest, HostileLines) {
  struct Case {
    std::string line;
    int code;  // 0: a message
    // The id expected back as raw JSON bytes, so a string id keeps its quotes and escapes.
    std::string id = "null";
  };
  const std::string deep(20000, '[');
  // The case built with length 41 holds the 40 characters of the JSON object plus the NUL after
  // them, which a plain C string would drop.
  const Case cases[] = {
      {"", kParseError},
      {"{", kParseError},
      {"}", kParseError},
      {"\"jsonrpc\"", kInvalidRequest},
      {"null", kInvalidRequest},
      {"true", kInvalidRequest},
      {"-1e999999", kInvalidRequest},
      {deep, kParseError},
      {std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\0", 41), kParseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}{}", kParseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",}", kParseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\xfe\"}", 0, "1"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"\\ud800\",\"method\":\"ping\"}", 0, "\"\\ud800\""},
      {"{\"jsonrpc\":\"2.0\",\"id\":99999999999999999999,\"method\":\"ping\"}", kInvalidRequest},
      {"{\"jsonrpc\":\"2.0\",\"id\":1e2,\"method\":\"ping\"}", kInvalidRequest},
      {"{\"jsonrpc\":\"2.0\",\"id\":true,\"method\":\"ping\"}", kInvalidRequest},
      {"{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"ping\"}", kInvalidRequest},
      {"{\"jsonrpc\":2.0,\"id\":1,\"method\":\"ping\"}", kInvalidRequest, "1"},
      {"{\"JSONRPC\":\"2.0\",\"id\":1,\"method\":\"ping\"}", kInvalidRequest, "1"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"Method\":\"ping\"}", kInvalidRequest, "1"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":null}", kInvalidRequest, "1"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"id\":2,\"method\":\"ping\"}", 0, "2"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":" + deep.substr(0, 100) +
           std::string(100, ']') + "}",
       0, "1"},
      {" \t{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r", 0, "1"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1}}", 0, "1"},
      {"{\"jsonrpc\":\"2.0\",\"result\":{}}", kInvalidRequest},
  };
  for (const auto& c : cases) {
    auto read = ReadMessage(c.line);
    if (c.code == 0) {
      // The line is cut to 80 bytes in the failure output, as one case is 20000 bytes long.
      ASSERT_TRUE(std::holds_alternative<Message>(read)) << c.line.substr(0, 80);
      EXPECT_EQ(std::get<Message>(read).id, c.id) << c.line.substr(0, 80);
    } else {
      ASSERT_TRUE(std::holds_alternative<ReadFailure>(read)) << c.line.substr(0, 80);
      EXPECT_EQ(std::get<ReadFailure>(read).code, c.code) << c.line.substr(0, 80);
      EXPECT_EQ(std::get<ReadFailure>(read).id, c.id) << c.line.substr(0, 80);
    }

    // Through a bridge, before and after initialization and as a batch element: at most one
    // line back, and it is JSON.
    for (const char* version : {"", "2025-06-18", "2025-03-26"}) {
      // A new bridge for each version, so that no state carries over from an earlier line or
      // handshake.
      Bridge b(ExtensionInfo{"x", "1", {{"t", "", "{\"type\":\"object\"}"}}, {{"c", ""}}});
      Output out;
      if (*version != '\0') {
        b.OnClientLine(
            std::string(
                R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")") +
                version + "\"}}",
            out);
      }
      // Drops the reply to initialize, so that the count below covers just the two calls that
      // follow.
      out = Output{};
      b.OnClientLine(c.line, out);
      b.OnClientLine("[" + c.line + "]", out);
      EXPECT_LE(out.toClient.size(), 2u);
      for (const auto& m : out.toClient) EXPECT_TRUE(isOneJsonValue(m)) << m.substr(0, 200);
    }
  }
}

TEST(JsonRpcWriterTest, MessagesAreEscaped) {
  // The id goes in as JSON, so 7 stays a number, while quotes, newline and control byte in the
  // message are escaped.
  EXPECT_EQ(ErrorResponse("7", kInternalError, "a \"b\"\n\x01"),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"a \"b\"\n\u0001"}})");
  EXPECT_EQ(Notification("notifications/message", "{}"),
            R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})");
}

}  // namespace
}  // namespace kivext::mcp
