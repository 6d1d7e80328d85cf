/*
 * Exercises a bridge that stands between an MCP client, which speaks JSON-RPC lines, and an
 * extension, which speaks frames. A test feeds one client line or one extension frame into the
 * bridge and reads what came of it from an Output: messages for the client, frames for the
 * extension, and diagnostics. A tool call or prompt request becomes a frame with an id of the
 * bridge's own and stays in flight until a reply frame with that id, a failed send, a dropped
 * frame or the extension's end settles it. The initialize request has to come first, since it
 * fixes the protocol version on which batch handling depends. The remaining tests check input
 * schemas, listings, log messages and the frame length limit.
 */
#include "bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extproto/extproto.hpp"

namespace kivext::mcp {
namespace {

// A full initialize request with id 0, for tests that build their own Bridge and do not care about
// the version.
constexpr char kInit[] =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// The extension that the tests announce. The expected strings below spell out its names and
// descriptions, so a change here has to be carried into them. The second tool has an empty
// description on purpose: the listing test expects it to be sent as an empty string, not left out.
ExtensionInfo info() {
  ExtensionInfo i;
  i.name = "demo";
  i.version = "1.2.3";
  i.tools = {{"echo", "echoes", R"({"type":"object"})"}, {"other", "", R"({"type":"object"})"}};
  i.prompts = {{"todo", "open the list"}};
  return i;
}

// The line a tool call passed as a record stands for, as the frame encoder writes it.
std::string lineOf(const FrameOut& f) {
  // In a record the line member holds just the raw JSON of the arguments, not a whole frame. It
  // goes in as RawJSON so that the encoder embeds it as it stands instead of quoting it as a
  // string.
  extproto::ToolCallFromHost call{std::string(f.type), f.id, f.name, kivext::RawJSON(f.line)};
  auto line = extproto::Encode(call);
  EXPECT_TRUE(line.ok());
  // The encoder ends its line with a terminator byte, while the expected frames are written
  // without one, so the last byte goes before any comparison or length check.
  line->pop_back();
  return *line;
}

// A shorter request than kInit, with protocolVersion as its one parameter, which shows that the
// bridge does not insist on capabilities or clientInfo. The version is pasted in without escaping,
// so it must hold no quote or backslash.
std::string initLine(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
         std::string(version) + R"("}})";
}

// A bridge past "initialize", and helpers that run one step and return what it produced.
class BridgeTest : public ::testing::Test {
 protected:
  // Runs the handshake so that a derived test starts with a bridge that accepts requests.
  // Subclasses pass another version to get batches, or a small frame limit to have calls refused.
  // The handshake's Output is local and dropped, so its reply does not show up in what a test's
  // first step returns.
  explicit BridgeTest(std::string_view version = "2025-06-18",
                      std::size_t maxFrame = extproto::kMaxLineBytes)
      : bridge_(info(), maxFrame) {
    Output out;
    bridge_.OnClientLine(initLine(version), out);
    EXPECT_EQ(out.toClient.size(), 1u);
    bridge_.OnClientLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", out);
  }

  // The bridge appends to the Output it is given, so each step gets a fresh one; otherwise the
  // counts that tests check would include messages of earlier steps.
  Output client(std::string_view line) {
    Output out;
    bridge_.OnClientLine(line, out);
    return out;
  }
  // Does what a reader of the extension's output does: decodes just the envelope, then hands over
  // type and id together with the whole raw line, from which the bridge reads the rest. The frame
  // has to be valid JSON with a readable envelope; lines that cannot be read are covered through
  // OnFrameDropped.
  Output frame(std::string_view line) {
    Output out;
    auto env = extproto::Decode<extproto::Frame>(line);
    EXPECT_TRUE(env.ok()) << line;
    bridge_.OnExtensionFrame(env->Type, env->ID, line, out);
    return out;
  }
  // The one message a step sent the client ("" when it sent none, a failure for more).
  static std::string only(const Output& out) {
    // Since no message and an empty string look the same to the caller, comparing with "" is how
    // tests state that nothing was sent.
    EXPECT_LE(out.toClient.size(), 1u);
    return out.toClient.empty() ? "" : out.toClient[0];
  }

  // Keeps its state from step to step within one test: the calls in flight, the counter behind the
  // frame ids and the log level. The framework builds a new fixture for each test, so nothing
  // carries over between tests.
  Bridge bridge_;
};

// A version the bridge knows is answered with itself; one it does not know, such as 2023-01-01 or
// the empty string, is answered with 2025-11-25, leaving it to the client whether to go on. Each
// case needs its own bridge because a second initialize is refused.
TEST(BridgeStartTest, InitializeNegotiatesTheVersionAndNamesTheExtension) {
  struct Case {
    std::string requested, answered;
  };
  const Case cases[] = {
      {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"},
      {"2025-11-25", "2025-11-25"}, {"2023-01-01", "2025-11-25"}, {"", "2025-11-25"},
  };
  for (const auto& c : cases) {
    Bridge b(info());
    Output out;
    b.OnClientLine(initLine(c.requested), out);
    ASSERT_EQ(out.toClient.size(), 1u);
    EXPECT_EQ(
        out.toClient[0],
        R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":")" + c.answered +
            R"(","capabilities":{"tools":{"listChanged":false},"prompts":{"listChanged":false},"logging":{}},"serverInfo":{"name":"demo","version":"1.2.3"}}})")
        << c.requested;
  }
}

// The prompts capability and the prompts methods go together: with no prompts registered the
// capability is missing from the initialize reply, and prompts/list is then an unknown method
// rather than an empty list. The same Output serves both steps, so the second reply is at index 1.
TEST(BridgeStartTest, AnExtensionWithoutCommandsOffersNoPrompts) {
  ExtensionInfo i = info();
  i.prompts.clear();
  Bridge b(i);
  Output out;
  b.OnClientLine(kInit, out);
  ASSERT_EQ(out.toClient.size(), 1u);
  EXPECT_EQ(out.toClient[0].find("prompts"), std::string::npos) << out.toClient[0];
  b.OnClientLine(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})", out);
  EXPECT_EQ(
      out.toClient[1],
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: \"prompts/list\""}})");
}

// All cases run against one bridge, in order, so none of them may initialize it. The last one
// matters most: an initialize without protocolVersion is refused and must leave the bridge
// uninitialized, so that the client can try again. A notification gets silence even here, having
// no id to answer to.
TEST(BridgeStartTest, BeforeInitializeOnlyPingAndInitializePass) {
  struct Case {
    std::string line, reply;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"the server is not initialized: \"initialize\" must come first"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"the server is not initialized: \"initialize\" must come first"}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"([{"jsonrpc":"2.0","id":4,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"batches are not accepted before initialization"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"initialize needs params with the string \"protocolVersion\""}})"},
  };
  Bridge b(info());
  for (const auto& c : cases) {
    Output out;
    b.OnClientLine(c.line, out);
    EXPECT_TRUE(out.toExtension.empty()) << c.line;
    EXPECT_EQ(out.toClient.empty() ? "" : out.toClient[0], c.reply) << c.line;
  }
  EXPECT_FALSE(b.initialized());
}

// What each request sends the extension.
TEST_F(BridgeTest, RequestsBecomeFrames) {
  // The line is what the client sends; the frame is the exact text expected for the extension, key
  // order and spacing included.
  struct Case {
    std::string line, frame;
  };
  // Frame ids come from the bridge's counter, not from the client's id; they agree here because
  // the client ids also count up from 1. A case put in the middle therefore shifts the ids of
  // those after it. Arguments are written compactly, and absent or null ones become {} for a tool.
  // A prompt passes on just its "args" string, and the key is left out when the client gave none.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a": [1, "x"]}}})",
       R"({"type":"tool_call","id":"1","name":"echo","args":{"a":[1,"x"]}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})",
       R"({"type":"tool_call","id":"2","name":"echo","args":{}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"other","arguments":null}})",
       R"({"type":"tool_call","id":"3","name":"other","args":{}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"prompts/get","params":{"name":"todo","arguments":{"args":"a \"b\""}}})",
       R"({"type":"command_invoked","id":"4","name":"todo","args":"a \"b\""})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"prompts/get","params":{"name":"todo"}})",
       R"({"type":"command_invoked","id":"5","name":"todo"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"prompts/get","params":{"name":"todo","arguments":{"other":"x"}}})",
       R"({"type":"command_invoked","id":"6","name":"todo"})"},
      // Of a key given twice, the later stands.
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"other","arguments":{"a":1},"name":"echo","arguments":{"b":2}}})",
       R"({"type":"tool_call","id":"7","name":"echo","args":{"b":2}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"prompts/get","params":{"name":"nothing","arguments":{"args":"first","args":"second"},"name":"todo"}})",
       R"({"type":"command_invoked","id":"8","name":"todo","args":"second"})"},
      // Keys spelt with escapes are the keys they decode to, each kept whole while the next
      // one is read.
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"n\u0061me":"other","\u0061rguments":{"a":1},"x\u0079":0}})",
       R"({"type":"tool_call","id":"9","name":"other","args":{"a":1}})"},
      // Of params given twice the later stands, whatever the first was.
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"other"},"params":{"name":"echo","arguments":{"c":3}}})",
       R"({"type":"tool_call","id":"10","name":"echo","args":{"c":3}})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":[1],"params":{"name":"echo"}})",
       R"({"type":"tool_call","id":"11","name":"echo","args":{}})"},
  };
  // A bridge that passes tool calls as records: each is the frame the line would be.
  Bridge records(info());
  // Set before the first client line. This bridge then sees the same requests in the same order as
  // the fixture's, so both counters hand out the same ids and one expected frame serves for both.
  records.PassCallsAsRecords();
  Output started;
  records.OnClientLine(initLine("2025-06-18"), started);
  for (const auto& c : cases) {
    Output out = client(c.line);
    EXPECT_TRUE(out.toClient.empty()) << c.line;
    ASSERT_EQ(out.toExtension.size(), 1u) << c.line;
    EXPECT_EQ(out.toExtension[0].line, c.frame);
    Output asRecord;
    records.OnClientLine(c.line, asRecord);
    ASSERT_EQ(asRecord.toExtension.size(), 1u) << c.line;
    const FrameOut& f = asRecord.toExtension[0];
    // Just tool calls travel as records. A prompt request still arrives with its finished frame in
    // line, so that one is compared directly.
    EXPECT_EQ(f.type == "tool_call" ? lineOf(f) : f.line, c.frame);
  }
  // No reply is ever fed in, so each request stays in flight: 11 cases leave 11. This is also why
  // the client ids must differ, as an id still in use would be refused.
  EXPECT_EQ(bridge_.inFlight(), std::size(cases));
}

// What each reply from the extension sends the client, for a request with the id given.
TEST_F(BridgeTest, RepliesBecomeResults) {
  // The request is sent first, then the reply frame, in which % marks the place of the frame id
  // that the bridge chose. The result is the exact line the client should get.
  struct Case {
    std::string request, reply, result;
  };
  // One request has a string id and the other a number, and both differ from the frame ids, so a
  // bridge that answered with its own id would be caught.
  const std::string call =
      R"({"jsonrpc":"2.0","id":"k","method":"tools/call","params":{"name":"echo"}})";
  const std::string prompt =
      R"({"jsonrpc":"2.0","id":9,"method":"prompts/get","params":{"name":"todo"}})";
  // Replies are tidied into the MCP shape: null content becomes an empty list, mime_type becomes
  // mimeType, missing text or data becomes "", the later of two equal keys wins, and a byte that
  // is not valid UTF-8 becomes U+FFFD. Unknown block types and extra keys pass through. The offset
  // 41 in one message assumes a one-digit frame id: 22 bytes of type, 9 of id and 10 of the
  // content key stand before the 7. Moved behind the ninth case, that reply would report 42.
  const Case cases[] = {
      {call, R"({"type":"tool_result","id":"%","content":[{"type":"text","text":"hi"}]})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[{"type":"text","text":"hi"}],"isError":false}})"},
      {call,
       R"({"type":"tool_result","id":"%","content":[{"type":"text","text":"bad"}],"is_error":true})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[{"type":"text","text":"bad"}],"isError":true}})"},
      {call, R"({"type":"tool_result","id":"%","content":null})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[],"isError":false}})"},
      {call,
       R"({"type":"tool_result","id":"%","content":[{"type":"image","mime_type":"image/png","data":"AAA="},{"type":"text","text":"2"}]})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[{"type":"image","data":"AAA=","mimeType":"image/png"},{"type":"text","text":"2"}],"isError":false}})"},
      {call, R"({"type":"tool_result","id":"%","content":7})",
       R"({"jsonrpc":"2.0","id":"k","error":{"code":-32603,"message":"the extension's tool_result could not be read: at offset 41: content: expected array, found number"}})"},
      {call, R"({"type":"command_response","id":"%","action":"noop"})",
       R"({"jsonrpc":"2.0","id":"k","error":{"code":-32603,"message":"the extension answered with a command_response frame, which does not answer this request"}})"},
      {prompt, R"({"type":"command_response","id":"%","action":"display","display":"done"})",
       R"({"jsonrpc":"2.0","id":9,"result":{"description":"open the list","messages":[{"role":"user","content":{"type":"text","text":"done"}}]}})"},
      {prompt,
       R"({"type":"command_response","id":"%","action":"open_panel","open_panel":{"id":"p","title":"Todos","lines":["a","b"],"footer":"keys"}})",
       R"({"jsonrpc":"2.0","id":9,"result":{"description":"open the list","messages":[{"role":"user","content":{"type":"text","text":"Todos\na\nb\nkeys"}}]}})"},
      {prompt, R"({"type":"command_response","id":"%","action":"prompt","prompt":"go"})",
       R"({"jsonrpc":"2.0","id":9,"result":{"description":"open the list","messages":[{"role":"user","content":{"type":"text","text":"go"}}]}})"},
      {prompt, R"({"type":"command_response","id":"%","action":"noop"})",
       R"({"jsonrpc":"2.0","id":9,"result":{"description":"open the list","messages":[]}})"},
      {prompt, R"({"type":"command_response","id":"%","action":"noop","error":"no list"})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"no list"}})"},
      {prompt, R"({"type":"tool_result","id":"%","content":[]})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"the extension answered with a tool_result frame, which does not answer this request"}})"},
      {call,
       R"({"type":"tool_result","id":"%","content":[{"type":"audio","mime_type":"audio/wav","data":"UklGRg=="}]})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[{"type":"audio","data":"UklGRg==","mimeType":"audio/wav"}],"isError":false}})"},
      {call,
       R"({"type":"tool_result","id":"%","content":[{"type":"audio","mimeType":"audio/wav","data":"UklGRg=="}]})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[{"type":"audio","data":"UklGRg==","mimeType":"audio/wav"}],"isError":false}})"},
      {call, R"({"type":"tool_result","id":"%","content":[{"type":"text"},{"type":"image"}]})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[{"type":"text","text":""},{"type":"image","data":"","mimeType":""}],"isError":false}})"},
      {call,
       R"({"type":"tool_result","id":"%","content":[{"type":"text","text":"a","annotations":{"priority":1}}]})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[{"type":"text","text":"a","annotations":{"priority":1}}],"isError":false}})"},
      {call,
       R"({"type":"tool_result","id":"%","content":[{"type":"resource_link","uri":"file:///a","name":"a","mime_type":"text/plain"},{"type":"resource","resource":{"uri":"file:///b","text":"b"}}]})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[{"type":"resource_link","uri":"file:///a","name":"a","mimeType":"text/plain"},{"type":"resource","resource":{"uri":"file:///b","text":"b"}}],"isError":false}})"},
      {call,
       "{\"type\":\"tool_result\",\"id\":\"%\",\"content\":[{\"type\":\"text\",\"text\":\"a\xff\"},"
       "{\"type\":\"x\",\"y\":[\"\xc0\"]}]}",
       "{\"jsonrpc\":\"2.0\",\"id\":\"k\",\"result\":{\"content\":[{\"type\":\"text\",\"text\":"
       "\"a\xef\xbf\xbd\"},{\"type\":\"x\",\"y\":[\"\xef\xbf\xbd\"]}],\"isError\":false}}"},
      {call,
       R"({"type":"tool_result","id":"%","content":[{"type":"image","data":"A","x":1,"data":"B","x":2,"mime_type":"image/gif"}],"is_error":false})",
       R"({"jsonrpc":"2.0","id":"k","result":{"content":[{"type":"image","data":"B","mimeType":"image/gif","x":2}],"isError":false}})"},
  };
  for (const auto& c : cases) {
    Output sent = client(c.request);
    ASSERT_EQ(sent.toExtension.size(), 1u) << c.request;
    std::string reply = c.reply;
    // Replaces the first % alone, so a reply template must not hold one before its id.
    reply.replace(reply.find('%'), 1, sent.toExtension[0].id);
    EXPECT_EQ(only(frame(reply)), c.result) << reply;
    // Unreadable replies and replies of the wrong kind also end the call, with an error. That is
    // why the next case can use the client id "k" or 9 again.
    EXPECT_EQ(bridge_.inFlight(), 0u);
  }
}

// Every request that is wrong as a request, after initialization.
TEST_F(BridgeTest, BadRequestsGetTheErrorsMcpNames) {
  // The reply is either the whole expected line or, where the wording is not pinned down, just the
  // error code. The first character tells which: a brace means the whole line.
  struct Case {
    std::string line, reply;
  };
  // The codes are those of JSON-RPC: -32700 for text that does not parse, -32600 for a message
  // that is no valid request, -32601 for an unknown method and -32602 for bad parameters. An id
  // that could be read is returned even when the rest is wrong, as in the message without
  // "jsonrpc"; otherwise the reply carries null. Id 1 can serve for nearly all cases because a
  // refused request does not stay in flight.
  const Case cases[] = {
      {"{\"jsonrpc\":\"2.0\",", R"(-32700)"},
      {"not json", R"(-32700)"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", R"(-32700)"},
      {R"(5)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a message must be a JSON object"}})"},
      {R"({"id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"a message must carry \"jsonrpc\": \"2.0\""}})"},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", R"(-32600)"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the id must not be null"}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", R"(-32600)"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", R"(-32600)"},
      {R"({"jsonrpc":"2.0","id":1,"method":7})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"the method must be a string"}})"},
      {R"({"jsonrpc":"2.0","id":1})", R"(-32600)"},
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: \"resources/list\""}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":[1]})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params must be an object"}})"},
      // The later of two params stands, an object before it forgotten.
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{},"params":[1]})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params must be an object"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown tool: \"nope\""}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tools/call needs the string \"name\""}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tools/call: \"arguments\" must be an object"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":"nope"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown prompt: \"nope\""}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":"todo","arguments":{"args":3}}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"prompts/get: \"arguments\" must be an object of strings"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"loud"}})",
       R"(-32602)"},
      {initLine("2025-06-18"),
       R"({"jsonrpc":"2.0","id":0,"error":{"code":-32600,"message":"the server is initialized already"}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"batches are not part of protocol version 2025-06-18"}})"},
  };
  for (const auto& c : cases) {
    Output out = client(c.line);
    // A refused request must not reach the extension, not even in part; otherwise the extension
    // would work on something the client has been told failed.
    EXPECT_TRUE(out.toExtension.empty()) << c.line;
    const std::string got = only(out);
    if (c.reply.starts_with('{')) {
      EXPECT_EQ(got, c.reply) << c.line;
    } else {
      // The needle runs from the error key to the comma after the code, for instance
      // "error":{"code":-32700, so neither a longer number nor the same digits inside the message
      // text can match.
      EXPECT_NE(got.find(R"("error":{"code":)" + c.reply + ","), std::string::npos)
          << c.line << " -> " << got;
    }
  }
  // Nothing a client sends without an id is answered, whatever it is.
  for (const char* line : {R"({"jsonrpc":"2.0","method":"nope"})",
                           R"({"jsonrpc":"2.0","method":"notifications/cancelled"})",
                           R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":5})",
                           R"({"jsonrpc":"2.0","id":1,"result":{}})", "", "  \r"}) {
    // The list also holds a response that does carry an id, which is silently passed over because
    // it is not a request, and two blank lines, which count as nothing at all and not as a parse
    // error.
    EXPECT_TRUE(client(line).toClient.empty()) << line;
  }
}

TEST_F(BridgeTest, IdsComeBackExactlyAsReceived) {
  for (std::string id : {R"("\u0061")", R"("")", "-0", "9223372036854775807", R"("1")", "1"}) {
    Output out = client(R"({"jsonrpc":"2.0","id":)" + id +
                        R"(,"method":"tools/call","params":{"name":"echo"}})");
    ASSERT_EQ(out.toExtension.size(), 1u) << id;
    const std::string reply =
        R"({"type":"tool_result","id":")" + out.toExtension[0].id + R"(","content":[]})";
    EXPECT_EQ(only(frame(reply)),
              R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[],"isError":false}})");
  }
}

// The reply order follows the extension, not the client. Calls 10, 11 and 12 are sent in turn and
// answered as 12, 10, 11, each found by its frame id.
TEST_F(BridgeTest, CallsInFlightAreAnsweredInTheOrderTheirRepliesCome) {
  std::vector<std::string> frameIds;
  for (int i = 0; i < 3; ++i) {
    Output out = client(R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + i) +
                        R"(,"method":"tools/call","params":{"name":"echo"}})");
    frameIds.push_back(out.toExtension.at(0).id);
  }
  // An id in use by a call in flight is refused; the call keeps it.
  EXPECT_EQ(
      only(client(R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"echo"}})")),
      R"({"jsonrpc":"2.0","id":11,"error":{"code":-32600,"message":"the id 11 is already in use by a request in flight"}})");
  for (int i : {2, 0, 1}) {
    const std::string got =
        only(frame(R"({"type":"tool_result","id":")" + frameIds[i] + R"(","content":[]})"));
    // The comma after the id belongs to the check: it makes sure the whole id was compared and not
    // just its first digits.
    EXPECT_TRUE(got.starts_with(R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + i) + ",")) << got;
  }
  EXPECT_EQ(bridge_.inFlight(), 0u);
  // A reply nobody waits for, a second reply included, is dropped with a diagnostic.
  Output late = frame(R"({"type":"tool_result","id":")" + frameIds[0] + R"(","content":[]})");
  EXPECT_TRUE(late.toClient.empty());
  EXPECT_EQ(late.diagnostics.size(), 1u);
}

// Bridges before one extension: each prefixes its frame ids, and takes only replies to its own.
TEST(BridgeFrameIdPrefixTest, BridgesSharingAnExtensionKeepTheirFramesApart) {
  // Both prefixes are set before any client line, so that the first frame already carries them.
  // Both clients use the id 7, which is no conflict because each bridge tracks its own client's
  // ids.
  Bridge a(info());
  Bridge b(info());
  a.SetFrameIdPrefix("1.");
  b.SetFrameIdPrefix("2.");
  const std::string call =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo"}})";
  std::string ids[2];
  Bridge* bridges[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    Output out;
    bridges[i]->OnClientLine(initLine("2025-06-18"), out);
    bridges[i]->OnClientLine(call, out);
    ASSERT_EQ(out.toExtension.size(), 1u);
    ids[i] = out.toExtension[0].id;
  }
  // The prefix comes before the bridge's own counter. Each bridge counts from 1, so without the
  // prefixes both first calls would have the frame id 1 and a reply could not be told apart.
  EXPECT_EQ(ids[0], "1.1");
  EXPECT_EQ(ids[1], "2.1");
  // A reply to the other bridge's frame, or to a bare number, answers nothing here.
  for (const std::string& id : {ids[1], std::string("1")}) {
    Output out;
    // Called directly instead of through the fixture, since a and b are local bridges. The id is
    // passed separately from the line, and it is the whole id, prefix included, that has to match:
    // "2.1" and the bare "1" both leave the call 1.1 waiting.
    a.OnExtensionFrame("tool_result", id,
                       R"({"type":"tool_result","id":")" + id + R"(","content":[]})", out);
    EXPECT_TRUE(out.toClient.empty()) << id;
  }
  Output out;
  a.OnExtensionFrame("tool_result", ids[0],
                     R"({"type":"tool_result","id":")" + ids[0] + R"(","content":[]})", out);
  ASSERT_EQ(out.toClient.size(), 1u);
  EXPECT_TRUE(out.toClient[0].starts_with(R"({"jsonrpc":"2.0","id":7,"result":)"))
      << out.toClient[0];
  EXPECT_EQ(a.inFlight(), 0u);
  // The reply to 1.1 settled the call in a alone; the call in b, with the same client id, still
  // waits.
  EXPECT_EQ(b.inFlight(), 1u);
}

// Cancelling does not remove a call; it marks the reply as unwanted. The entry stays until the
// extension's reply arrives, so that this reply is recognised and swallowed rather than treated as
// one that belongs to no call.
TEST_F(BridgeTest, ACancelledCallsReplyIsDropped) {
  const std::string frameId =
      client(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"echo"}})")
          .toExtension.at(0)
          .id;
  EXPECT_TRUE(
      client(
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c","reason":"x"}})")
          .toClient.empty());
  EXPECT_EQ(bridge_.inFlight(), 1u);  // the extension still works on it
  EXPECT_EQ(only(frame(R"({"type":"tool_result","id":")" + frameId + R"(","content":[]})")), "");
  EXPECT_EQ(bridge_.inFlight(), 0u);
  // Cancelling the number 1 leaves the string "1" alone.
  const std::string kept =
      client(R"({"jsonrpc":"2.0","id":"1","method":"tools/call","params":{"name":"echo"}})")
          .toExtension.at(0)
          .id;
  (void)client(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  // The call with the string id still gets its answer, so the cancellation compared ids together
  // with their JSON type.
  EXPECT_NE(only(frame(R"({"type":"tool_result","id":")" + kept + R"(","content":[]})")), "");
}

// Of the three calls the last is cancelled before the extension ends. The client therefore gets
// two errors, for ids 1 and 2, and nothing for 3, while all three leave the in-flight count.
TEST_F(BridgeTest, TheExtensionsEndFailsEveryCallInFlight) {
  (void)client(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})");
  (void)client(R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"todo"}})");
  (void)client(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo"}})");
  (void)client(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
  Output out;
  // The text is a phrase that continues "the extension ...", because the bridge builds two
  // sentences around it: one ending in "before it answered" for waiting calls, the other in
  // "nothing can be sent to it" for later ones. A full sentence here would read wrongly in both.
  bridge_.OnExtensionGone("was killed by signal 9 (Killed)", out);
  ASSERT_EQ(out.toClient.size(), 2u);
  for (const auto& m : out.toClient) {
    EXPECT_NE(
        m.find(
            R"("error":{"code":-32603,"message":"the extension was killed by signal 9 (Killed) before it answered"})"),
        std::string::npos)
        << m;
  }
  EXPECT_EQ(bridge_.inFlight(), 0u);
  // What comes after is answered at once; what needs no extension still works.
  EXPECT_EQ(
      only(client(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo"}})")),
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"the extension was killed by signal 9 (Killed); nothing can be sent to it"}})");
  EXPECT_EQ(only(client(R"({"jsonrpc":"2.0","id":5,"method":"ping"})")),
            R"({"jsonrpc":"2.0","id":5,"result":{}})");
  EXPECT_EQ(bridge_.inFlight(), 0u);
}

// The bridge counts a call as in flight as soon as it hands out the frame, before anyone has
// written it. Whoever does the writing must therefore report a failure by the frame id, or the
// client would wait for a reply that cannot come. The text given becomes the error message
// unchanged.
TEST_F(BridgeTest, AFrameThatCouldNotBeSentFailsItsCall) {
  const std::string frameId =
      client(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})")
          .toExtension.at(0)
          .id;
  Output out;
  bridge_.OnSendFailed(frameId, "write to extension: it is not reading its input", out);
  EXPECT_EQ(
      only(out),
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"write to extension: it is not reading its input"}})");
  EXPECT_EQ(bridge_.inFlight(), 0u);
}

// A frame too long to read fails the call it answers; when the start of its line does not
// say which call that is, every call in flight, so that none waits for ever.
TEST(BridgeDroppedFrameTest, AReplyTooLongToReadFailsItsCall) {
  // The type and id are what could be read from the start of the dropped line, empty where it did
  // not reach that far. The failed list holds the client messages expected, in sorted order.
  struct Case {
    const char* name;
    std::string type;
    std::string id;  // "first": the frame id of the first call
    std::vector<std::string> failed;
  };
  const std::string one =
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"the extension's reply of 99 bytes is longer than the limit of 50 bytes; it was dropped"}})";
  // The wording for a call that fails on suspicion. It says the dropped frame may have been the
  // reply, because the bridge could not tell which call the frame belonged to.
  auto maybe = [](int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"error":{"code":-32603,"message":"a frame from the extension, which may have been the reply, of 99 bytes is longer than the limit of 50 bytes; it was dropped"}})";
  };
  // A readable id decides alone, even without a type, and an id that matches no call fails
  // nothing. Without an id, a type that cannot be a reply, such as panel_render, also fails
  // nothing; if the type is a reply or unknown, both calls fail.
  const Case cases[] = {
      {"ItsReply", "tool_result", "first", {one}},
      {"AnIdWithoutAType", "", "first", {one}},
      {"NoIdToTell", "tool_result", "", {maybe(1), maybe(2)}},
      {"NothingReadable", "", "", {maybe(1), maybe(2)}},
      {"NoReply", "panel_render", "", {}},
      {"AReplyToNothingInFlight", "tool_result", "77", {}},
  };
  for (const auto& c : cases) {
    Bridge b(info());
    Output out;
    b.OnClientLine(kInit, out);
    b.OnClientLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})",
                   out);
    b.OnClientLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})",
                   out);
    ASSERT_EQ(out.toExtension.size(), 2u);
    Output dropped;
    // 99 is the length of the dropped frame and 50 the limit it exceeded. The bridge just quotes
    // them in the message, so they need not fit its own frame limit.
    b.OnFrameDropped(c.type, c.id == "first" ? out.toExtension[0].id : c.id, 99, 50, dropped);
    std::vector<std::string> failed = dropped.toClient;
    // Sorted so that the test does not depend on the order in which the bridge goes through its
    // calls. The expected lists name id 1 before id 2, which is also their order as text.
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, c.failed) << c.name;
    EXPECT_EQ(b.inFlight(), 2 - c.failed.size()) << c.name;
  }
}

// A bridge that may send frames of at most 60 bytes. A call to echo without arguments takes 53
// bytes and still fits.
class SmallFrameBridgeTest : public BridgeTest {
 protected:
  SmallFrameBridgeTest() : BridgeTest("2025-06-18", 60) {}
};

TEST_F(SmallFrameBridgeTest, ACallPastTheExtensionsLineLimitIsAnErrorResultNotSent) {
  // The fixed parts of the frame take 51 bytes and the arguments object 21, which gives the 72 in
  // the message. The refusal is a tool result with isError set rather than a JSON-RPC error, so it
  // reaches the client as the outcome of the call.
  Output out = client(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"0123456789"}}})");
  EXPECT_TRUE(out.toExtension.empty());
  EXPECT_EQ(
      only(out),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"the call is not sent: its frame of 72 bytes is longer than the extension's line limit of 60 bytes"}],"isError":true}})");
  // One that fits goes.
  EXPECT_EQ(client(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})")
                .toExtension.size(),
            1u);
}

// A frame exactly as long as the extension's line limit goes; one byte more does not.
TEST(BridgeFrameLimitTest, AFrameAtTheLineLimitIsSentAndOneBytePastItIsNot) {
  struct Case {
    const char* name;
    std::string method;  // with params {"name":..., "arguments":{"args":TEXT}}
    std::string name_;
    std::size_t overLimit;  // the frame's bytes past the limit
    bool records = false;   // tool calls passed as records, measured as the line they stand for
  };
  const Case cases[] = {
      {"ToolAtTheLimit", "tools/call", "echo", 0},
      {"ToolPastIt", "tools/call", "echo", 1},
      {"PromptAtTheLimit", "prompts/get", "todo", 0},
      {"PromptPastIt", "prompts/get", "todo", 1},
      {"ToolAsRecordAtTheLimit", "tools/call", "echo", 0, true},
      {"ToolAsRecordPastIt", "tools/call", "echo", 1, true},
  };
  constexpr std::size_t kLimit = 200;
  for (const auto& c : cases) {
    // Builds a request whose frame grows by one byte for each byte of text. The key "args" suits
    // both methods: a prompt takes that very argument, and for a tool it is an argument like any
    // other.
    auto request = [&](std::size_t textBytes) {
      return R"({"jsonrpc":"2.0","id":1,"method":")" + c.method + R"(","params":{"name":")" +
             c.name_ + R"(","arguments":{"args":")" + std::string(textBytes, 't') + R"("}}})";
    };
    // The frame's length without the text (measured with one byte of it: an empty one is left
    // out), by a bridge without a limit to speak of.
    std::size_t base = 0;
    {
      Bridge b(info());
      Output out;
      b.OnClientLine(kInit, out);
      b.OnClientLine(request(1), out);
      ASSERT_EQ(out.toExtension.size(), 1u) << c.name;
      // One byte of text was sent, so one is taken off again. For the tool call the measured frame
      // has 62 bytes and base is 61 plus the text's share removed, so the text is then sized to
      // bring the frame to exactly 200 bytes, or to 201 when overLimit is 1.
      base = out.toExtension[0].line.size() - 1;
    }
    Bridge b(info(), kLimit);
    if (c.records) b.PassCallsAsRecords();
    Output out;
    b.OnClientLine(kInit, out);
    // Clears away the initialize reply, so that the checks below see just what the measured
    // request produced.
    out = Output{};
    b.OnClientLine(request(kLimit - base + c.overLimit), out);
    if (c.overLimit == 0) {
      // The text after the assertion is evaluated just when it fails, which is when toClient holds
      // the refusal; on success toClient is empty and at(0) must not run.
      ASSERT_EQ(out.toExtension.size(), 1u) << c.name << ": " << out.toClient.at(0);
      EXPECT_EQ(c.records ? lineOf(out.toExtension[0]).size() : out.toExtension[0].line.size(),
                kLimit)
          << c.name;
      EXPECT_TRUE(out.toClient.empty()) << c.name;
    } else {
      EXPECT_TRUE(out.toExtension.empty()) << c.name;
      ASSERT_EQ(out.toClient.size(), 1u) << c.name;
      // The 201 is kLimit plus the one byte in overLimit, written out as text; it has to follow if
      // kLimit changes.
      EXPECT_NE(out.toClient[0].find("of 201 bytes is longer than the extension's line limit of "
                                     "200 bytes"),
                std::string::npos)
          << c.name << ": " << out.toClient[0];
    }
  }
}

// The cases share one bridge, and a level once set stays, so the rows that leave it alone come
// first and run at the starting level, which lets info through. The extension's warn is renamed to
// warning, and a level it does not know counts as info. With warning set, info is held back; with
// emergency set, even error is.
TEST_F(BridgeTest, NotifyBecomesALogMessageAtTheLevelSet) {
  struct Case {
    std::string setLevel;  // empty: leave it
    std::string notifyLevel;
    std::string sent;  // the MCP level sent, empty when filtered out
  };
  const Case cases[] = {
      {"", "info", "info"},       {"", "warn", "warning"},     {"", "error", "error"},
      {"", "odd", "info"},        {"warning", "info", ""},     {"warning", "warn", "warning"},
      {"error", "warn", ""},      {"error", "error", "error"}, {"debug", "info", "info"},
      {"emergency", "error", ""},
  };
  for (const auto& c : cases) {
    if (!c.setLevel.empty()) {
      EXPECT_EQ(only(client(
                    R"({"jsonrpc":"2.0","id":"l","method":"logging/setLevel","params":{"level":")" +
                    c.setLevel + R"("}})")),
                R"({"jsonrpc":"2.0","id":"l","result":{}})");
    }
    const std::string got =
        only(frame(R"({"type":"notify","level":")" + c.notifyLevel + R"(","message":"m <1>"})"));
    if (c.sent.empty()) {
      EXPECT_EQ(got, "") << c.setLevel << " " << c.notifyLevel;
    } else {
      EXPECT_EQ(got, R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":")" +
                         c.sent + R"(","logger":"demo","data":"m \u003c1\u003e"}})");
    }
  }
}

// Before the handshake the client cannot be sent log messages, so the text goes to the diagnostics
// instead of being lost. The level shown there is already the MCP name, warning for warn.
TEST(BridgeNotifyTest, NotifyBeforeInitializationGoesToStderrOnly) {
  Bridge b(info());
  Output out;
  b.OnExtensionFrame("notify", "", R"({"type":"notify","level":"warn","message":"early"})", out);
  EXPECT_TRUE(out.toClient.empty());
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0], "notify before initialization (warning): early");
}

// Negotiates 2025-03-26, a version in which the bridge accepts batches; the fixture's default
// version refuses them.
class BatchBridgeTest : public BridgeTest {
 protected:
  BatchBridgeTest() : BridgeTest("2025-03-26") {}
};

TEST_F(BatchBridgeTest, ABatchIsAnsweredAsOneBatchOnceEveryCallIsAnswered) {
  // The batch holds a ping, a tool call, a notification, a bare number and an unknown method.
  // Although three answers are ready at once, nothing goes out while the call waits. The answers
  // stand in the order they were made, so the call's comes last although it was second, and the
  // notification adds none.
  Output out = client(
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}},{"jsonrpc":"2.0","method":"notifications/initialized"},7,{"jsonrpc":"2.0","id":3,"method":"nope"}])");
  EXPECT_TRUE(out.toClient.empty());
  ASSERT_EQ(out.toExtension.size(), 1u);
  EXPECT_EQ(
      only(frame(R"({"type":"tool_result","id":")" + out.toExtension[0].id + R"(","content":[]})")),
      R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a message must be a JSON object"}},{"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: \"nope\""}},{"jsonrpc":"2.0","id":2,"result":{"content":[],"isError":false}}])");

  struct Case {
    std::string line, reply;
  };
  // An empty batch gets a single error object, not an array, and one made of notifications gets no
  // reply at all. A batch that is cut off is one parse error for the whole line: the ping inside
  // it is not answered.
  const Case cases[] = {
      {R"([])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"an empty batch"}})"},
      {R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])", ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"})", "-32700"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"([{"jsonrpc":"2.0","id":1,"result":{}}])"},
  };
  for (const auto& c : cases) {
    const std::string got = only(client(c.line));
    if (c.reply.starts_with('-')) {
      EXPECT_NE(got.find(c.reply), std::string::npos) << c.line << " -> " << got;
    } else {
      EXPECT_EQ(got, c.reply) << c.line;
    }
  }
}

// A null schema means none was registered and is quietly replaced by the plain object schema.
// Anything else must be an object whose type is the string "object", so the list ["object"] is not
// accepted. What fails this is replaced too, but with a problem reported, so the tool remains
// listed.
TEST(SchemaTest, EveryToolGetsAnObjectSchema) {
  struct Case {
    std::string registered, announced;
    bool problem;
  };
  const Case cases[] = {
      {"null", R"({"type":"object"})", false},
      {R"({ "type" : "object", "properties": {"a": {"type":"string"}} })",
       R"({"type":"object","properties":{"a":{"type":"string"}}})", false},
      {R"("object")", R"({"type":"object"})", true},
      {R"([{"type":"object"}])", R"({"type":"object"})", true},
      {R"({"type":"string"})", R"({"type":"object"})", true},
      {R"({"properties":{}})", R"({"type":"object"})", true},
      {R"({"type":["object"]})", R"({"type":"object"})", true},
      {"", R"({"type":"object"})", true},
  };
  for (const auto& c : cases) {
    // Declared anew for each case, so that a text left by one schema cannot pass for a problem
    // with the next.
    std::string problem;
    EXPECT_EQ(InputSchemaFor(c.registered, problem), c.announced) << c.registered;
    EXPECT_EQ(!problem.empty(), c.problem) << c.registered << ": " << problem;
  }
}

// Items come in the order they were registered, all in one reply, so a cursor in the request
// changes nothing. Each prompt is announced with one optional argument, "args", the same that
// prompts/get passes on to the extension.
TEST_F(BridgeTest, ToolsAndPromptsAreListedInOrder) {
  EXPECT_EQ(
      only(client(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})")),
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"echo","description":"echoes","inputSchema":{"type":"object"}},{"name":"other","description":"","inputSchema":{"type":"object"}}]}})");
  EXPECT_EQ(
      only(client(R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})")),
      R"({"jsonrpc":"2.0","id":2,"result":{"prompts":[{"name":"todo","description":"open the list","arguments":[{"name":"args","description":"the text typed after the command","required":false}]}]}})");
}

}  // namespace
}  // namespace kivext::mcp
