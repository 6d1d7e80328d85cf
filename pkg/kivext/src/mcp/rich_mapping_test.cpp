// Content blocks of every kind, structured content, tool titles and annotations, output
// schemas, prompt arguments and prompt messages, as the mapping gives them to the client.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <kivext/content_blocks.hpp>

#include "bridge.hpp"
#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "mcp_mapping.hpp"

namespace kivext::mcp {
namespace {

using extproto::ContentBlock;
using extproto::ToolResultFromExt;

// The id is arbitrary: a CallToolResult has no member for it, so "7" shows up in no expected text.
ToolResultFromExt result(std::vector<ContentBlock> content, bool isError = false) {
  ToolResultFromExt r = extproto::MakeFrame<ToolResultFromExt>();
  r.ID = "7";
  r.Content = std::move(content);
  r.IsError = isError;
  return r;
}

// Encodes a record to the line the mapping would read, less the final character, since the frames
// the mapping gets elsewhere in these tests carry no line ending. EXPECT_TRUE does not stop the
// test, so the early return keeps a failed result from being dereferenced.
std::string lineOf(const auto& record) {
  Result<std::string> line = extproto::Encode(record);
  EXPECT_TRUE(line.ok());
  if (!line.ok()) return {};
  line->pop_back();
  return *line;
}

// The default rest closes the object, so a case that passes its own rest must bring isError and
// the last brace with it. Blocks are pasted in as they are, without added commas.
std::string wrap(std::string_view blocks, std::string_view rest = R"(,"isError":false})") {
  return R"({"content":[)" + std::string(blocks) + "]" + std::string(rest);
}

TEST(RichMapping, EveryBlockKindIsMcpsShapeByRecordAndByLine) {
  const struct {
    const char* name;
    ContentBlock block;
    std::string want;
  } cases[] = {
      {"text", TextBlock("hi"), R"({"type":"text","text":"hi"})"},
      {"image", ImageBlock("iVBO", "image/png"),
       R"({"type":"image","data":"iVBO","mimeType":"image/png"})"},
      {"audio", AudioBlock("UklG", "audio/wav"),
       R"({"type":"audio","data":"UklG","mimeType":"audio/wav"})"},
      {"embedded text", EmbeddedTextResource("test://a", "text/plain", "body \"q\""),
       R"({"type":"resource","resource":{"uri":"test://a","mimeType":"text/plain","text":"body \"q\""}})"},
      {"embedded text without a type", EmbeddedTextResource("test://a", "", ""),
       R"({"type":"resource","resource":{"uri":"test://a","text":""}})"},
      {"embedded blob", EmbeddedBlobResource("test://b", "image/png", "AAAA"),
       R"({"type":"resource","resource":{"uri":"test://b","mimeType":"image/png","blob":"AAAA"}})"},
      {"embedded blob without a type", EmbeddedBlobResource("test://b", "", "AAAA"),
       R"({"type":"resource","resource":{"uri":"test://b","blob":"AAAA"}})"},
      {"link, every member", ResourceLink("test://c", "c", "The C", "what c is", "text/plain"),
       R"({"type":"resource_link","uri":"test://c","name":"c","title":"The C","description":"what c is","mimeType":"text/plain"})"},
      {"link, name alone", ResourceLink("test://c", "c"),
       R"({"type":"resource_link","uri":"test://c","name":"c"})"},
      {"link with bytes that are not UTF-8", ResourceLink("test://\xff", "n\xc3"),
       "{\"type\":\"resource_link\",\"uri\":\"test://\\ufffd\",\"name\":\"n\\ufffd\"}"},
  };
  for (const auto& c : cases) {
    const ToolResultFromExt r = result({c.block});
    const std::string byRecord = CallToolResult(r);
    Result<std::string> byLine = CallToolResult(lineOf(r));
    // This has to be an ASSERT because the value is dereferenced below; a failure therefore ends
    // the test and leaves the later cases unrun.
    ASSERT_TRUE(byLine.ok()) << c.name;
    EXPECT_EQ(byRecord, wrap(c.want)) << c.name;
    // Comparing with byRecord rather than the expected text shows directly when the two paths have
    // drifted apart.
    EXPECT_EQ(*byLine, byRecord) << c.name;
    std::string alone;
    AppendContentBlock(alone, c.block);
    EXPECT_EQ(alone, c.want) << c.name;
  }
}

// Pins the member order content, structuredContent, isError on both paths, and that
// structuredContent is absent when there is none. An empty object still counts as structured
// content, as the error case shows with {}. The block of type "other" checks that an unknown kind
// keeps its text and does not disturb what follows it.
TEST(RichMapping, StructuredContentStandsAfterTheContentByRecordAndByLine) {
  const struct {
    const char* name;
    std::vector<ContentBlock> content;
    bool isError;
    std::string structured;
    std::string want;
  } cases[] = {
      {"beside its text",
       {TextBlock(R"({"n":1})")},
       false,
       R"({"n":1})",
       wrap(R"({"type":"text","text":"{\"n\":1}"})",
            R"(,"structuredContent":{"n":1},"isError":false})")},
      {"none", {TextBlock("x")}, false, "", wrap(R"({"type":"text","text":"x"})")},
      {"with a block only the encoder knows",
       {ContentBlock{"other", "t", "", ""}},
       false,
       R"({"a":[1,2]})",
       wrap(R"({"type":"other","text":"t"})",
            R"(,"structuredContent":{"a":[1,2]},"isError":false})")},
      {"an error keeps its flag last",
       {TextBlock("bad")},
       true,
       R"({})",
       wrap(R"({"type":"text","text":"bad"})", R"(,"structuredContent":{},"isError":true})")},
  };
  for (const auto& c : cases) {
    const ToolResultFromExt r = result(c.content, c.isError);
    std::string byRecord;
    AppendCallToolResult(byRecord, r, c.structured);
    EXPECT_EQ(byRecord, c.want) << c.name;
    // The frame copies its content and flag from r, so both paths start from the same data and a
    // difference can only come from the mapping or the encoding.
    auto frame = extproto::MakeFrame<extproto::McpToolResultFromExt>();
    frame.ID = r.ID;
    frame.Content = r.Content;
    frame.IsError = r.IsError;
    frame.StructuredContent = RawJSON(c.structured);
    Result<std::string> byLine = CallToolResult(lineOf(frame));
    ASSERT_TRUE(byLine.ok()) << c.name;
    EXPECT_EQ(*byLine, byRecord) << c.name;
  }
}

// Texts are compared byte for byte, so the order of members is fixed too: title before
// description, and annotations or outputSchema after inputSchema. A title is written twice, once
// on the tool and once inside annotations. A hint set to false is written, while one left unset is
// omitted, so the two must stay distinct in ToolAnnotations.
TEST(RichMapping, ToolsListHasTitlesAnnotationsAndOutputSchemasOnlyWhenSet) {
  const std::string head = R"({"tools":[{"name":"t",)";
  const std::string schema = R"("inputSchema":{"type":"object"})";
  const struct {
    const char* name;
    std::string title;
    ToolAnnotations annotations;
    std::string outputSchema;
    std::string want;
  } cases[] = {
      {"none of them", "", {}, "", head + R"("description":"d",)" + schema + "}]}"},
      {"a title",
       "T",
       {},
       "",
       head + R"("title":"T","description":"d",)" + schema + R"(,"annotations":{"title":"T"}}]})"},
      {"hints, false ones too",
       "",
       {.ReadOnly = false, .OpenWorld = true},
       "",
       head + R"("description":"d",)" + schema +
           R"(,"annotations":{"readOnlyHint":false,"openWorldHint":true}}]})"},
      {"every hint",
       "T",
       {.ReadOnly = true, .Destructive = false, .Idempotent = true, .OpenWorld = false},
       "",
       head + R"("title":"T","description":"d",)" + schema +
           R"(,"annotations":{"title":"T","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}}]})"},
      {"an output schema",
       "",
       {},
       R"({"type":"object","properties":{"n":{"type":"integer"}}})",
       head + R"("description":"d",)" + schema +
           R"(,"outputSchema":{"type":"object","properties":{"n":{"type":"integer"}}}}]})"},
  };
  for (const auto& c : cases) {
    // The members are filled by position. Since title and outputSchema are both strings, swapping
    // them in ToolInfo would still compile and put each value in the wrong place.
    ToolInfo t{"t", "d", R"({"type":"object"})", c.title, c.annotations, c.outputSchema};
    EXPECT_EQ(ToolsListResult({t}), c.want) << c.name;
  }
}

// An undeclared command gets one made-up optional argument, "args", while a command declared with
// none has no "arguments" member at all. An empty description is left out, but required is written
// even when false. Listing b before a shows that the declared order is kept, not sorted.
TEST(RichMapping, PromptsListHasTheArgumentsACommandDeclares) {
  const struct {
    const char* name;
    PromptInfo prompt;
    std::string want;
  } cases[] = {
      {"undeclared: the one text",
       {"p", "d"},
       R"({"prompts":[{"name":"p","description":"d","arguments":[{"name":"args","description":"the text typed after the command","required":false}]}]})"},
      {"declared, none", {"p", "d", true, {}}, R"({"prompts":[{"name":"p","description":"d"}]})"},
      {"declared, in order",
       {"p", "d", true, {{"b", "the b", true}, {"a", "", false}}},
       R"({"prompts":[{"name":"p","description":"d","arguments":[{"name":"b","description":"the b","required":true},{"name":"a","required":false}]}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(PromptsListResult({c.prompt}), c.want) << c.name;
}

TEST(RichMapping, PromptMessagesAreThePromptsMessagesInOrder) {
  auto response = extproto::MakeFrame<extproto::CommandResponseFromExt>();
  response.Action = "prompt";
  // Set along with Messages on purpose: this text is missing from the expected result, because a
  // response's messages take the place of its prompt text.
  response.Prompt = "the host's text";
  // The messages mix roles and block kinds, so the check covers the order, each role, and the
  // omission of an empty MIME type in the embedded resource.
  response.Messages = {UserMessage(ImageBlock("AA", "image/png")),
                       AssistantMessage(TextBlock("seen")),
                       UserMessage(EmbeddedTextResource("test://r", "", "r"))};
  // Through the frame, as the mapping reads the reply.
  Result<extproto::CommandResponseFromExt> read =
      extproto::Decode<extproto::CommandResponseFromExt>(lineOf(response));
  ASSERT_TRUE(read.ok());
  Result<std::string> got = GetPromptResult(*read, "desc");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(
      *got,
      R"({"description":"desc","messages":[)"
      R"({"role":"user","content":{"type":"image","data":"AA","mimeType":"image/png"}},)"
      R"({"role":"assistant","content":{"type":"text","text":"seen"}},)"
      R"({"role":"user","content":{"type":"resource","resource":{"uri":"test://r","text":"r"}}}]})");
}

// Each new Bridge is sent this first, and the tests then reset their Output so that the reply to
// it is not counted among the lines they check.
constexpr char kInit[] =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

// Each case sends one prompts/get and ends in one of two ways: a frame to the extension, whose
// reply is then carried back to the client, or an error to the client with nothing sent to the
// extension.
TEST(RichMapping, PromptsGetChecksDeclaredArgumentsAndPassesThemByName) {
  // Several cases share this ending. It closes the error object but not the message around it; the
  // comparison below adds the front and the last brace.
  const std::string missing =
      R"(-32602,"message":"prompts/get: missing required argument \"first\""})";
  // Exactly one of frame and error is set in each case. Null counts as absent: it drops the
  // optional argument and makes the required one missing. An empty string counts as given, so
  // "first":"" is passed on. Undeclared arguments are ignored whatever their type, as "n":5 shows,
  // but a declared one that is neither a string nor null is refused.
  const struct {
    const char* name;
    std::string arguments;  // the params' "arguments" member, or none
    std::string frame;      // what the extension gets; empty: nothing
    std::string error;      // the end of the client's error; empty: none
  } cases[] = {
      {"both", R"(,"arguments":{"first":"1","second":"2 3"})",
       R"({"type":"mcp_prompt_get","id":"1","name":"p","arguments":[{"name":"first","value":"1"},{"name":"second","value":"2 3"}]})",
       ""},
      {"in another order, the declared one kept", R"(,"arguments":{"second":"2","first":"1"})",
       R"({"type":"mcp_prompt_get","id":"1","name":"p","arguments":[{"name":"first","value":"1"},{"name":"second","value":"2"}]})",
       ""},
      {"the optional one left out", R"(,"arguments":{"first":""})",
       R"({"type":"mcp_prompt_get","id":"1","name":"p","arguments":[{"name":"first","value":""}]})",
       ""},
      {"an extra one ignored", R"(,"arguments":{"first":"1","zzz":"x","n":5})",
       R"({"type":"mcp_prompt_get","id":"1","name":"p","arguments":[{"name":"first","value":"1"}]})",
       ""},
      {"the optional one null", R"(,"arguments":{"first":"1","second":null})",
       R"({"type":"mcp_prompt_get","id":"1","name":"p","arguments":[{"name":"first","value":"1"}]})",
       ""},
      {"no arguments", "", "", missing},
      {"arguments null", R"(,"arguments":null)", "", missing},
      {"the required one missing", R"(,"arguments":{"second":"2"})", "", missing},
      {"the required one null", R"(,"arguments":{"first":null})", "", missing},
      {"a number", R"(,"arguments":{"first":1})", "",
       R"(-32602,"message":"prompts/get: argument \"first\" must be a string"})"},
      {"a flag", R"(,"arguments":{"first":"1","second":true})", "",
       R"(-32602,"message":"prompts/get: argument \"second\" must be a string"})"},
      {"an object", R"(,"arguments":{"first":{"a":"b"}})", "",
       R"(-32602,"message":"prompts/get: argument \"first\" must be a string"})"},
      {"an array", R"(,"arguments":{"first":["a"]})", "",
       R"(-32602,"message":"prompts/get: argument \"first\" must be a string"})"},
      {"arguments not an object", R"(,"arguments":"first")", "",
       R"(-32602,"message":"prompts/get: \"arguments\" must be an object of strings"})"},
  };
  for (const auto& c : cases) {
    // A new Bridge for each case lets every expected frame have the id "1", whatever the cases
    // before it sent.
    ExtensionInfo info;
    info.name = "demo";
    info.version = "1";
    // By position: name, description, declared, then the arguments as name, description and
    // required. So "first" is required and "second" is optional.
    info.prompts = {{"p", "d", true, {{"first", "", true}, {"second", "", false}}}};
    Bridge bridge(info);
    Output out;
    bridge.OnClientLine(kInit, out);
    out = {};
    // The case's text is spliced in right after the name, which is why it starts with its own
    // comma; an empty one leaves params with the name alone.
    bridge.OnClientLine(R"({"jsonrpc":"2.0","id":9,"method":"prompts/get","params":{"name":"p")" +
                            c.arguments + "}}",
                        out);
    if (c.frame.empty()) {
      // A refused request must not reach the extension, so both outputs are checked and not just
      // the error.
      EXPECT_TRUE(out.toExtension.empty()) << c.name;
      ASSERT_EQ(out.toClient.size(), 1u) << c.name;
      EXPECT_EQ(out.toClient[0], R"({"jsonrpc":"2.0","id":9,"error":{"code":)" + c.error + "}")
          << c.name;
      continue;
    }
    EXPECT_TRUE(out.toClient.empty()) << c.name;
    ASSERT_EQ(out.toExtension.size(), 1u) << c.name;
    EXPECT_EQ(out.toExtension[0].type, "mcp_prompt_get") << c.name;
    // The whole line is compared, which also pins the arguments to their declared order when the
    // client sent them the other way round.
    EXPECT_EQ(out.toExtension[0].line, c.frame) << c.name;
    // Its reply is the command's.
    out = {};
    // The reply names the bridge's id "1", and the client must get its own id 9 back. The frame
    // has no description, so the "d" expected in the result comes from the registered prompt.
    bridge.OnExtensionFrame(
        "command_response", "1",
        R"({"type":"command_response","id":"1","action":"prompt","prompt":"x"})", out);
    ASSERT_EQ(out.toClient.size(), 1u) << c.name;
    EXPECT_EQ(
        out.toClient[0],
        R"({"jsonrpc":"2.0","id":9,"result":{"description":"d","messages":[{"role":"user","content":{"type":"text","text":"x"}}]}})")
        << c.name;
  }
}

// Checks that an "mcp_tool_result" frame settles a pending tools/call, here through the whole
// bridge rather than by calling the mapping directly.
TEST(RichMapping, AStructuredResultFrameAnswersItsToolCall) {
  ExtensionInfo info;
  info.name = "demo";
  info.version = "1";
  info.tools = {{"t", "", R"({"type":"object"})"}};
  Bridge bridge(info);
  Output out;
  bridge.OnClientLine(kInit, out);
  out = {};
  bridge.OnClientLine(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"t"}})",
                      out);
  // The call must have gone out before the reply below can be matched to it by the id "1".
  ASSERT_EQ(out.toExtension.size(), 1u);
  out = {};
  // The frame is written by hand and has no error flag, yet the result must say "isError":false.
  // Its empty structured object must also survive as {}, and the answer must carry the client's id
  // 3.
  bridge.OnExtensionFrame(
      "mcp_tool_result", "1",
      R"({"type":"mcp_tool_result","id":"1","content":[{"type":"text","text":"{}"}],"structured_content":{}})",
      out);
  ASSERT_EQ(out.toClient.size(), 1u);
  EXPECT_EQ(
      out.toClient[0],
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{}"}],"structuredContent":{},"isError":false}})");
}

}  // namespace
}  // namespace kivext::mcp
