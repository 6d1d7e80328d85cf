// The bridge's resources, templates, subscriptions, completion, instructions and list changes:
// what it answers itself, what it sends the runtime, what it makes of the runtime's private
// frames, and what hostile params get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge.hpp"
#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/resource_records.hpp"

namespace kivext::mcp {
namespace {

// The handshake the tests send before other traffic. Its id is 0, while the requests built by
// request() start at 1, so an answer to initialize can't be mistaken for an answer to a later
// step.
std::string initLine() {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
}

// Parsing can fail, so the text is checked first and named in the failure. The two empty strings
// leave no trace in a listing: the ListsTemplates row expects just uriTemplate, name and mimeType
// for these entries.
TemplateEntry entry(const char* text, const char* name) {
  auto t = UriTemplate::Parse(text);
  EXPECT_TRUE(t.ok()) << text;
  return TemplateEntry{*t, name, "", "", "application/json"};
}

// An extension as the runtime's MCP mode introduces it, with a resource, two templates and
// completers.
ExtensionInfo demoInfo() {
  // The expected JSON in the tables below repeats these values literally, so a change here must be
  // carried into those rows.
  ExtensionInfo i;
  i.name = "demo";
  i.version = "1.0";
  i.tools = {{"echo", "", R"({"type":"object"})"}};
  i.prompts = {{"greet", "says hello"}};
  i.resources = {{"test://text", "text", "Text", "a text", "text/plain"}};
  i.templates = {entry("test://item/{id}", "item"), entry("file:///{+path}", "file")};
  // A completer is keyed by kind, owner and argument. A template's owner is its text with the
  // braces still in it, not a URI that fits it.
  i.completers = {{"prompt", "greet", "name"}, {"template", "test://item/{id}", "id"}};
  i.listChanged = true;
  return i;
}

// Both method and params are pasted in without escaping: params must already be JSON, which lets
// the hostile rows pass an array or a wrongly typed member.
std::string request(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":)" + params + "}";
}

// Holds one bridge that has already been initialized, and drives it from both ends. client() plays
// the MCP client and frame() plays the extension; both return what that single step produced, so a
// test can count messages without earlier output mixed in. Requests that need the extension stay
// in flight inside the bridge from client() until a matching frame() or a failure call settles
// them.
class BridgeResources : public ::testing::Test {
 protected:
  // The default argument makes this a default constructor too, which googletest needs to build the
  // fixture and the parameterized classes derived from it.
  explicit BridgeResources(ExtensionInfo i = demoInfo()) : bridge_(std::move(i)) {
    // Without this call the bridge ignores the private registration and update frames, as
    // AnotherProgramCannotRegisterOrUpdate shows, and the tests that feed them through frame()
    // would see nothing happen.
    bridge_.TrustFrames();  // as the runtime's MCP mode does
    Output out;
    bridge_.OnClientLine(initLine(), out);
    // EXPECT and not ASSERT, because googletest's fatal assertions return from the function and
    // can't be used in a constructor. The test therefore runs on after a failure, and the next
    // line has to cope with an empty list.
    EXPECT_EQ(out.toClient.size(), 1u);
    initResult_ = out.toClient.empty() ? "" : out.toClient[0];
  }
  Output client(const std::string& line) {
    Output out;
    bridge_.OnClientLine(line, out);
    return out;
  }
  // The one message a step sent the client, or "" when none.
  std::string answer(const std::string& line) {
    // More than one message is a failure, but none is allowed and gives "", so a caller that needs
    // an answer must check its text.
    Output out = client(line);
    EXPECT_LE(out.toClient.size(), 1u) << line;
    return out.toClient.empty() ? "" : out.toClient[0];
  }
  // Sends a typed record by the route a real line takes: encoded to text, then decoded as a bare
  // Frame to get the type and id that the bridge is handed next to the line.
  template <class Record>
  Output frame(const Record& r) {
    auto line = extproto::Encode(r);
    EXPECT_TRUE(line.ok());
    // Encode ends the line with a terminator, while OnExtensionFrame is given the line without
    // one, as with the handwritten frames further down.
    line->pop_back();
    auto env = extproto::Decode<extproto::Frame>(*line);
    Output out;
    bridge_.OnExtensionFrame(env->Type, env->ID, *line, out);
    return out;
  }

  Bridge bridge_;
  std::string initResult_;
};

// One row: change edits a stripped demoInfo, then the initialize reply must contain the strings in
// has and none of those in lacks. They are plain substring searches over the whole reply, so a
// bare word such as "resources" must not turn up in a name or description either.
struct AnnounceCase {
  const char* name;
  void (*change)(ExtensionInfo&);
  std::vector<std::string> has;
  std::vector<std::string> lacks;
};

// googletest finds this overload by argument lookup and prints the row's name in failure output
// instead of the raw bytes of the struct. The other row types have one for the same reason.
void PrintTo(const AnnounceCase& c, std::ostream* os) {
  *os << c.name;
}

// Not derived from BridgeResources, since that fixture initializes its bridge before the test body
// could change the ExtensionInfo.
class BridgeAnnounces : public ::testing::TestWithParam<AnnounceCase> {};

TEST_P(BridgeAnnounces, WhatIsRegisteredAndNothingElse) {
  ExtensionInfo i = demoInfo();
  // Tools and prompts stay, so their capabilities are in the reply for the listChanged rows to
  // look at. What a row wants back it must put in itself, and change has to run after these lines
  // or its additions would be cleared.
  i.resources.clear();
  i.templates.clear();
  i.completers.clear();
  i.listChanged = false;
  GetParam().change(i);
  Bridge b(std::move(i));
  Output out;
  b.OnClientLine(initLine(), out);
  ASSERT_EQ(out.toClient.size(), 1u);
  for (const std::string& h : GetParam().has) {
    EXPECT_NE(out.toClient[0].find(h), std::string::npos) << h << " in " << out.toClient[0];
  }
  for (const std::string& l : GetParam().lacks) {
    EXPECT_EQ(out.toClient[0].find(l), std::string::npos) << l << " in " << out.toClient[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BridgeAnnounces,
    ::testing::Values(
        AnnounceCase{"NothingOfItUnderABridge",
                     [](ExtensionInfo&) {},
                     {R"("tools":{"listChanged":false})"},
                     {"resources", "completions", "instructions", R"("listChanged":true)"}},
        AnnounceCase{"AResourceAnnouncesResourcesWithSubscribe",
                     [](ExtensionInfo& i) { i.resources = demoInfo().resources; },
                     {R"("resources":{"subscribe":true,"listChanged":false})"},
                     {"completions"}},
        AnnounceCase{"ATemplateAloneAnnouncesResources",
                     [](ExtensionInfo& i) { i.templates = demoInfo().templates; },
                     {R"("resources":{"subscribe":true)"},
                     {}},
        AnnounceCase{"ACompleterAnnouncesCompletions",
                     [](ExtensionInfo& i) { i.completers = demoInfo().completers; },
                     {R"("completions":{})"},
                     {"resources"}},
        AnnounceCase{
            "InstructionsAfterServerInfo",
            [](ExtensionInfo& i) { i.instructions = "read \"me\" first"; },
            {R"("serverInfo":{"name":"demo","version":"1.0"},"instructions":"read \"me\" first"})"},
            {}},
        AnnounceCase{"ListChangedForEveryList",
                     [](ExtensionInfo& i) {
                       // The resource is needed beside the flag: with no resource or template the
                       // reply has no "resources" capability, as the first row checks, so there
                       // would be no listChanged in it to look for.
                       i.listChanged = true;
                       i.resources = demoInfo().resources;
                     },
                     {R"("tools":{"listChanged":true})", R"("prompts":{"listChanged":true})",
                      R"("resources":{"subscribe":true,"listChanged":true})"},
                     {}}),
    [](const auto& p) { return std::string(p.param.name); });

// A row whose reply is compared whole, so member order, spacing and left-out members count as well
// as the values.
struct AnswerCase {
  const char* name;
  std::string line;
  std::string reply;  // exact; the bridge answers it without the extension
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes the ready bridge from the fixture and the row from WithParamInterface, which adds
// parameters to an existing fixture class. A fresh bridge is built for each row, so subscriptions
// don't carry over.
class BridgeResourceAnswers : public BridgeResources,
                              public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(BridgeResourceAnswers, AsTheRowSays) {
  Output out = client(GetParam().line);
  // No frame may go out: these are answers the bridge can give from its own lists, and a frame
  // would leave a request waiting for the extension.
  EXPECT_TRUE(out.toExtension.empty());
  ASSERT_EQ(out.toClient.size(), 1u);
  EXPECT_EQ(out.toClient[0], GetParam().reply);
}

// Shared by reading and subscribing, which refuse an unknown URI in the same way. The URI appears
// quoted inside the message and again on its own in data, where a client can take it without
// parsing text.
const char kNoSuchUri[] =
    R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"resource not found: \"test://none\"","data":{"uri":"test://none"}}})";

INSTANTIATE_TEST_SUITE_P(
    Table, BridgeResourceAnswers,
    ::testing::Values(
        AnswerCase{
            "ListsResources", request(1, "resources/list", "{}"),
            R"({"jsonrpc":"2.0","id":1,"result":{"resources":[{"uri":"test://text","name":"text","title":"Text","description":"a text","mimeType":"text/plain"}]}})"},
        AnswerCase{
            "ListsTemplates", request(1, "resources/templates/list", "{}"),
            R"({"jsonrpc":"2.0","id":1,"result":{"resourceTemplates":[{"uriTemplate":"test://item/{id}","name":"item","mimeType":"application/json"},{"uriTemplate":"file:///{+path}","name":"file","mimeType":"application/json"}]}})"},
        AnswerCase{
            "AListWithANullCursorIsTheFirstPage",
            request(1, "resources/list", R"({"cursor":null})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"resources":[{"uri":"test://text","name":"text","title":"Text","description":"a text","mimeType":"text/plain"}]}})"},
        AnswerCase{"ReadOfAnUnknownUri", request(1, "resources/read", R"({"uri":"test://none"})"),
                   kNoSuchUri},
        AnswerCase{
            "ReadOfAUriNoTemplateFits",
            request(1, "resources/read", R"({"uri":"test://item/1/2"})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"resource not found: \"test://item/1/2\"","data":{"uri":"test://item/1/2"}}})"},
        AnswerCase{"SubscribeToAnUnknownUri",
                   request(1, "resources/subscribe", R"({"uri":"test://none"})"), kNoSuchUri},
        AnswerCase{"SubscribeToAResource",
                   request(1, "resources/subscribe", R"({"uri":"test://text"})"),
                   R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        AnswerCase{"SubscribeToATemplatesUri",
                   request(1, "resources/subscribe", R"({"uri":"test://item/9"})"),
                   R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        AnswerCase{"UnsubscribeFromWhatWasNeverSubscribed",
                   request(1, "resources/unsubscribe", R"({"uri":"test://none"})"),
                   R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        AnswerCase{
            "AnArgumentWithoutCompleterCompletesToNothing",
            request(
                1, "completion/complete",
                R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"other","value":"x"}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"completion":{"values":[],"total":0,"hasMore":false}}})"},
        AnswerCase{
            "CompletionOfAnUnknownPrompt",
            request(
                1, "completion/complete",
                R"({"ref":{"type":"ref/prompt","name":"nope"},"argument":{"name":"name","value":""}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown prompt: \"nope\""}})"},
        AnswerCase{
            "CompletionOfAnUnknownTemplate",
            request(
                1, "completion/complete",
                R"({"ref":{"type":"ref/resource","uri":"test://item/1"},"argument":{"name":"id","value":""}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown resource template: \"test://item/1\""}})"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BridgeResourcesAbsent, EveryMethodIsNotFoundWithoutResourcesOrCompleters) {
  // Prompts and tools are left in, so having a prompt is not enough for completion/complete to
  // exist: it takes a completer.
  ExtensionInfo i = demoInfo();
  i.resources.clear();
  i.templates.clear();
  i.completers.clear();
  Bridge b(std::move(i));
  Output out;
  b.OnClientLine(initLine(), out);
  for (const char* method :
       {"resources/list", "resources/templates/list", "resources/read", "resources/subscribe",
        "resources/unsubscribe", "completion/complete"}) {
    // The same Output is used for the whole loop, so the initialize reply and then the last
    // method's reply must go before counting.
    out.toClient.clear();
    // The params suit just some of these methods. completion/complete gets no ref here and must
    // still answer -32601, so a missing method is reported before its params are looked at.
    b.OnClientLine(request(1, method, R"({"uri":"test://text"})"), out);
    ASSERT_EQ(out.toClient.size(), 1u);
    EXPECT_NE(out.toClient[0].find("-32601"), std::string::npos) << out.toClient[0];
    EXPECT_TRUE(out.toExtension.empty());
  }
}

// A row whose request must leave for the runtime as exactly this frame, with no answer to the
// client yet.
struct FrameCase {
  const char* name;
  std::string line;
  std::string frame;  // the line the runtime gets
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class BridgeResourceFrames : public BridgeResources,
                             public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BridgeResourceFrames, CarryTheRequest) {
  Output out = client(GetParam().line);
  // The streamed message is evaluated just when the check fails, which is when toClient has an
  // element 0 to show.
  EXPECT_TRUE(out.toClient.empty()) << out.toClient[0];
  ASSERT_EQ(out.toExtension.size(), 1u);
  EXPECT_EQ(out.toExtension[0].line, GetParam().frame);
  // The request must stay recorded until a reply or a failure settles it; otherwise the client
  // would never be answered.
  EXPECT_EQ(bridge_.inFlight(), 1u);
}

// The rows show what is translated and what is left alone. The ref types ref/prompt and
// ref/resource become prompt and template, and context.arguments moves up to context, with {}
// standing in when the client sent none. A URI goes through as it came: %20 is not decoded.
// Spacing is not kept, so {"lang": "en"} arrives as {"lang":"en"}.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeResourceFrames,
    ::testing::Values(
        FrameCase{"ReadOfAResource", request(1, "resources/read", R"({"uri":"test://text"})"),
                  R"({"type":"mcp_resource_read","id":"1","uri":"test://text"})"},
        FrameCase{"ReadOfATemplatesUri",
                  request(1, "resources/read", R"({"uri":"file:///a/b%20c"})"),
                  R"({"type":"mcp_resource_read","id":"1","uri":"file:///a/b%20c"})"},
        FrameCase{
            "CompletionOfAPromptArgument",
            request(
                1, "completion/complete",
                R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":"al"},"context":{"arguments":{"lang": "en"}}})"),
            R"({"type":"mcp_complete","id":"1","ref_type":"prompt","ref_name":"greet","argument":"name","value":"al","context":{"lang":"en"}})"},
        FrameCase{
            "CompletionOfATemplateVariableWithoutContext",
            request(
                1, "completion/complete",
                R"({"ref":{"type":"ref/resource","uri":"test://item/{id}"},"argument":{"name":"id","value":""}})"),
            R"({"type":"mcp_complete","id":"1","ref_type":"template","ref_name":"test://item/{id}","argument":"id","value":"","context":{}})"}),
    [](const auto& p) { return std::string(p.param.name); });

// contents leaves its first two members, Type and ID, blank; the test body fills them in, so that
// a row says just what the extension read.
struct ReplyCase {
  const char* name;
  extproto::ResourceContentsFromExt contents;
  std::string reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class BridgeResourceReplies : public BridgeResources,
                              public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(BridgeResourceReplies, AnswerTheRead) {
  // The client's id is 7 but the frame for it carries "1", because the bridge numbers its frames
  // itself. The different numbers prove that the reply is mapped back to the client's id and not
  // copied from the frame.
  ASSERT_EQ(client(request(7, "resources/read", R"({"uri":"test://text"})")).toExtension.size(),
            1u);
  extproto::ResourceContentsFromExt c = GetParam().contents;
  c.Type = std::string(extproto::kTypeOf<extproto::ResourceContentsFromExt>);
  // Holds because the fixture's bridge is new and this is its first frame. A second request before
  // this line would make the id wrong.
  c.ID = "1";
  Output out = frame(c);
  ASSERT_EQ(out.toClient.size(), 1u);
  EXPECT_EQ(out.toClient[0], GetParam().reply);
  // A settled read must leave the bridge's table, or entries would pile up with every answer.
  EXPECT_EQ(bridge_.inFlight(), 0u);
}

// The rows fix how the members after the URI pick the answer. The first flag decides between text
// and blob, and the data is passed on unchanged. A filled error string gives -32603, and the last
// flag gives -32002 with the URI. An empty MIME type is left out, but empty text is still sent, so
// the client can tell an empty resource from a missing member.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeResourceReplies,
    ::testing::Values(
        ReplyCase{
            "Text",
            {"", "", "test://text", "text/plain", "hi", false, "", false},
            R"({"jsonrpc":"2.0","id":7,"result":{"contents":[{"uri":"test://text","mimeType":"text/plain","text":"hi"}]}})"},
        ReplyCase{
            "AnEmptyTextIsStillText",
            {"", "", "test://text", "", "", false, "", false},
            R"({"jsonrpc":"2.0","id":7,"result":{"contents":[{"uri":"test://text","text":""}]}})"},
        ReplyCase{
            "BytesAsBlob",
            {"", "", "test://text", "image/png", "AAEC", true, "", false},
            R"({"jsonrpc":"2.0","id":7,"result":{"contents":[{"uri":"test://text","mimeType":"image/png","blob":"AAEC"}]}})"},
        ReplyCase{
            "AReaderError",
            {"", "", "test://text", "", "", false, "panic: disk on fire", false},
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"panic: disk on fire"}})"},
        ReplyCase{
            "GoneSinceItWasListed",
            {"", "", "test://text", "", "", false, "", true},
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32002,"message":"resource not found: \"test://text\"","data":{"uri":"test://text"}}})"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BridgeResources, ACompletionSendsAtMostAHundredValuesAndSaysHowManyThereWere) {
  // total is what the extension says it found and may be larger than the number of values it
  // sends; tail is the end of the expected reply, from the last value on.
  struct Case {
    std::size_t values;
    std::int64_t total;
    std::string tail;
  };
  // hasMore is true when total exceeds what the client is given. With 100 values and a total of
  // 250 the last one is v99 and 150 are missing. With 120 sent, v100 to v119 are cut, total stays
  // 120 and hasMore becomes true though the frame held them all.
  const Case cases[] = {
      {0, 0, R"(],"total":0,"hasMore":false}}})"},
      {3, 3, R"("v2"],"total":3,"hasMore":false}}})"},
      {100, 250, R"("v99"],"total":250,"hasMore":true}}})"},
      // A frame from another program may hold more than it should: the rest is not sent.
      {120, 120, R"("v99"],"total":120,"hasMore":true}}})"},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    Output sent = client(request(
        id, "completion/complete",
        R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":""}})"));
    ASSERT_EQ(sent.toExtension.size(), 1u);
    auto f = extproto::MakeFrame<extproto::CompletionFromExt>();
    // The bridge chose this id, and the loop runs on one bridge, so the reply has to echo what was
    // sent and not assume a number.
    f.ID = sent.toExtension[0].id;
    for (std::size_t i = 0; i < c.values; ++i) f.Values.push_back("v" + std::to_string(i));
    f.Total = c.total;
    Output out = frame(f);
    ASSERT_EQ(out.toClient.size(), 1u);
    const std::string& reply = out.toClient[0];
    EXPECT_TRUE(reply.ends_with(c.tail)) << reply;
    // v100 would be the 101st value. Only the row with 120 values could bring it, since the others
    // stop at v99 or sooner.
    EXPECT_EQ(reply.find("\"v100\""), std::string::npos);
  }
}

TEST_F(BridgeResources, ListsComeInPagesThatTheCursorsWalk) {
  // With the demo's own resource this makes 251 entries, two full pages of 100 and a last one of
  // 51. The notifications these frames cause are dropped here, as another test covers them.
  for (int i = 0; i < 250; ++i) {
    auto f = extproto::MakeFrame<extproto::ResourceAddedFromExt>();
    f.Uri = "test://many/" + std::to_string(i);
    f.Name = "n" + std::to_string(i);
    frame(f);
  }
  std::vector<std::string> pages;
  std::string params = "{}";
  // The bound of 10 ends the walk if the cursors never run out; the page count below then fails
  // instead of the test hanging.
  for (int page = 0; page < 10; ++page) {
    const std::string reply = answer(request(page + 1, "resources/list", params));
    pages.push_back(reply);
    const std::size_t at = reply.find(R"("nextCursor":")");
    if (at == std::string::npos) break;
    // 14 is the length of "nextCursor":" with its three quotes and the colon, so start is the
    // first character of the cursor. The cursor is sent back unread, as a client should treat it.
    const std::size_t start = at + 14;
    params = R"({"cursor":")" + reply.substr(start, reply.find('"', start) - start) + "\"}";
  }
  ASSERT_EQ(pages.size(), 3u);
  // The demo's resource was registered first and takes the first place, so page one ends at
  // many/98 and many/99 opens page two. Checking both sides of that edge catches an entry that is
  // repeated or skipped between pages.
  EXPECT_NE(pages[0].find(R"("uri":"test://text")"), std::string::npos);
  EXPECT_NE(pages[0].find(R"("uri":"test://many/98")"), std::string::npos);
  EXPECT_EQ(pages[0].find(R"("uri":"test://many/99")"), std::string::npos);
  EXPECT_NE(pages[1].find(R"("uri":"test://many/99")"), std::string::npos);
  EXPECT_NE(pages[2].find(R"("uri":"test://many/249")"), std::string::npos);
  EXPECT_EQ(pages[2].find("nextCursor"), std::string::npos);
}

// name is a std::string here, not a const char* as in the other rows, because some names are put
// together at run time.
struct HostileCase {
  std::string name;
  std::string line;
  int code;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class BridgeResourcesHostile : public BridgeResources,
                               public ::testing::WithParamInterface<HostileCase> {};

TEST_P(BridgeResourcesHostile, GetAnErrorAndNothingElse) {
  Output out = client(GetParam().line);
  EXPECT_TRUE(out.toExtension.empty());
  ASSERT_EQ(out.toClient.size(), 1u);
  EXPECT_NE(out.toClient[0].find(R"("code":)" + std::to_string(GetParam().code)), std::string::npos)
      << out.toClient[0];
  // A refused request must not stay recorded as waiting, since no reply from the extension would
  // ever clear it.
  EXPECT_EQ(bridge_.inFlight(), 0u);
}

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases;
  const std::pair<const char*, std::string> badUris[] = {
      {"Number", "1"},
      {"Null", "null"},
      {"Object", R"({"uri":"test://text"})"},
      {"Array", R"(["test://text"])"},
      {"Bool", "true"},
      {"Huge", "\"test://item/" + std::string(kMaxUriBytes, 'x') + "\""},
  };
  // Three methods by six bad values give 18 cases. Unsubscribe is held to the same checks,
  // although it accepts a well-formed URI that was never subscribed.
  for (const char* method : {"read", "subscribe", "unsubscribe"}) {
    const std::string m = std::string("resources/") + method;
    for (const auto& [kind, uri] : badUris) {
      // The method goes into the name, as in readUriIsNull, because googletest needs test names
      // that are unique within the suite and made of letters, digits and underscores.
      cases.push_back({std::string(method) + "UriIs" + kind,
                       request(1, m, R"({"uri":)" + uri + "}"), kInvalidParams});
    }
  }
  cases.push_back({"ReadWithoutUri", request(1, "resources/read", "{}"), kInvalidParams});
  cases.push_back({"ReadWithParamsNoObject", request(1, "resources/read", "[]"), kInvalidParams});
  // A cursor is the list's name, a slash and a number. These break the type, the shape, the
  // spelling of the number, its range or the list it belongs to. A null cursor is missing on
  // purpose: it is accepted as the first page. The last row gives the number 100000 digits, far
  // past what an integer type holds.
  const std::pair<const char*, std::string> badCursors[] = {
      {"CursorNumber", "100"},
      {"CursorObject", "{}"},
      {"CursorEmpty", R"("")"},
      {"CursorMalformed", R"("resources/abc")"},
      {"CursorZero", R"("resources/0")"},
      {"CursorLeadingZero", R"("resources/01")"},
      {"CursorNegative", R"("resources/-1")"},
      {"CursorPastTheEnd", R"("resources/2")"},
      {"CursorOverflowing", R"("resources/99999999999999999999999")"},
      {"CursorOfTheOtherList", R"("resourceTemplates/1")"},
      {"CursorHuge", "\"resources/" + std::string(100000, '1') + "\""},
  };
  for (const auto& [name, cursor] : badCursors) {
    cases.push_back(
        {name, request(1, "resources/list", R"({"cursor":)" + cursor + "}"), kInvalidParams});
  }
  // The reverse of CursorOfTheOtherList: a cursor is bound to its own list in both directions.
  cases.push_back({"TemplatesCursorOfResources",
                   request(1, "resources/templates/list", R"({"cursor":"resources/1"})"),
                   kInvalidParams});
  // The rows spoil one part of a completion request that would otherwise name a known prompt or
  // template. context may be absent, but once present it must be an object, its arguments must be
  // an object and their values must be strings.
  const std::pair<const char*, std::string> badCompletions[] = {
      {"CompleteWithoutRef", R"({"argument":{"name":"name","value":""}})"},
      {"CompleteRefNoObject", R"({"ref":"greet","argument":{"name":"name","value":""}})"},
      {"CompleteRefTypeUnknown",
       R"({"ref":{"type":"ref/tool","name":"echo"},"argument":{"name":"name","value":""}})"},
      {"CompletePromptRefWithoutName",
       R"({"ref":{"type":"ref/prompt","uri":"greet"},"argument":{"name":"name","value":""}})"},
      {"CompleteResourceRefWithoutUri",
       R"({"ref":{"type":"ref/resource","name":"item"},"argument":{"name":"id","value":""}})"},
      {"CompleteWithoutArgument", R"({"ref":{"type":"ref/prompt","name":"greet"}})"},
      {"CompleteArgumentValueNumber",
       R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":1}})"},
      {"CompleteArgumentNameMissing",
       R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"value":"a"}})"},
      {"CompleteContextNoObject",
       R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":""},"context":[]})"},
      {"CompleteContextArgumentsNoObject",
       R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":""},"context":{"arguments":"x"}})"},
      {"CompleteContextArgumentNoString",
       R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":""},"context":{"arguments":{"a":1}}})"},
  };
  for (const auto& [name, params] : badCompletions) {
    cases.push_back({name, request(1, "completion/complete", params), kInvalidParams});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, BridgeResourcesHostile, ::testing::ValuesIn(hostileCases()),
                         [](const auto& p) { return p.param.name; });

TEST_F(BridgeResources, SubscriptionsAreBoundedAndAnUnsubscribeMakesRoom) {
  // The item template makes each of these URIs a known one without registering it. The ids may all
  // be 1 because each request is answered before the next is sent.
  for (std::size_t i = 0; i < kMaxSubscriptions; ++i) {
    ASSERT_EQ(answer(request(1, "resources/subscribe",
                             R"({"uri":"test://item/)" + std::to_string(i) + "\"}")),
              R"({"jsonrpc":"2.0","id":1,"result":{}})");
  }
  // The same URI again takes no room.
  EXPECT_EQ(answer(request(1, "resources/subscribe", R"({"uri":"test://item/0"})")),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
  const std::string past = answer(request(1, "resources/subscribe", R"({"uri":"test://text"})"));
  EXPECT_NE(past.find("too many subscriptions"), std::string::npos) << past;
  EXPECT_NE(past.find("-32602"), std::string::npos) << past;
  answer(request(1, "resources/unsubscribe", R"({"uri":"test://item/5"})"));
  EXPECT_EQ(answer(request(1, "resources/subscribe", R"({"uri":"test://text"})")),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST_F(BridgeResources, SubscriptionsAreBoundedInBytesToo) {
  const std::string tail(kMaxUriBytes - 20, 'x');
  std::size_t taken = 0;
  std::string last;
  // The numbers make the URIs differ, as a repeated one would take no room. The bound ends the
  // loop if no limit is met, and the check on last then fails.
  for (int i = 0; i < 1000; ++i) {
    last = answer(request(1, "resources/subscribe",
                          R"({"uri":"file:///)" + std::to_string(i) + tail + "\"}"));
    if (last.find("too many") != std::string::npos) break;
    ++taken;
  }
  EXPECT_NE(last.find("too many subscriptions"), std::string::npos);
  // Refused before the limit on their number was reached, so it was the limit on bytes that
  // stopped it.
  EXPECT_LT(taken, kMaxSubscriptions);
  // 1 << 20 is 1048576 bytes. Just the tails are counted, so the sum is a little below what the
  // URIs really take.
  EXPECT_LE(taken * tail.size(), std::size_t{1} << 20);
}

TEST_F(BridgeResources, AnUpdateReachesOnlyASubscriber) {
  struct Case {
    const char* uri;
    bool told;
  };
  // The URIs differ in history: one is a plain resource, one fits a template, and item/4 is
  // subscribed and then dropped, so that a forgotten removal would show up as a notification.
  answer(request(1, "resources/subscribe", R"({"uri":"test://text"})"));
  answer(request(2, "resources/subscribe", R"({"uri":"test://item/3"})"));
  answer(request(3, "resources/subscribe", R"({"uri":"test://item/4"})"));
  answer(request(4, "resources/unsubscribe", R"({"uri":"test://item/4"})"));
  const Case cases[] = {
      {"test://text", true},    {"test://item/3", true}, {"test://item/4", false},  // unsubscribed
      {"test://item/5", false},  // never subscribed
      {"test://none", false},
  };
  for (const Case& c : cases) {
    Output out = frame(extproto::MakeFrame<extproto::ResourceUpdatedFromExt>(c.uri));
    if (!c.told) {
      EXPECT_TRUE(out.toClient.empty()) << c.uri;
      continue;
    }
    ASSERT_EQ(out.toClient.size(), 1u) << c.uri;
    // A notification has no id, since the client is not to answer it.
    EXPECT_EQ(
        out.toClient[0],
        std::string(
            R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":")") +
            c.uri + "\"}}");
  }
}

TEST_F(BridgeResources, RegistrationsAfterStartChangeTheListsAndAreNotified) {
  // The rows run in order against one bridge, so what one registers is still there for the next.
  struct Case {
    const char* name;
    std::string frameLine;
    std::string notification;  // empty: none
    std::string list;          // the request whose answer shows the change
    std::string shows;
  };
  // Does the encoding half of frame() but keeps the text, so that rows with different record types
  // fit in one table.
  auto line = [](const auto& record) {
    auto l = extproto::Encode(record);
    l->pop_back();
    return *l;
  };
  auto tool = extproto::MakeFrame<extproto::ToolAddedFromExt>("late", "came late",
                                                              RawJSON(R"({"type":"object"})"));
  // 1 is valid JSON but no object schema. The row expects the tool to be taken anyway and listed
  // with {"type":"object"} in place of its schema.
  auto badSchema =
      extproto::MakeFrame<extproto::ToolAddedFromExt>("echo", "replaced", RawJSON("1"));
  auto prompt = extproto::MakeFrame<extproto::PromptAddedFromExt>("later", "a late prompt");
  auto resource = extproto::MakeFrame<extproto::ResourceAddedFromExt>();
  resource.Uri = "test://late";
  resource.Name = "late";
  // The same record type serves both lists: filling UriTemplate instead of Uri makes it a
  // template.
  auto tmpl = extproto::MakeFrame<extproto::ResourceAddedFromExt>();
  tmpl.UriTemplate = "test://late/{n}";
  tmpl.Name = "lates";
  // greet has no completer for lang at the start, so a completion for it would be answered with an
  // empty list. That it now leaves as an mcp_complete frame shows the registration took hold.
  auto completer = extproto::MakeFrame<extproto::CompleterAddedFromExt>("prompt", "greet", "lang");
  const Case cases[] = {
      {"Tool", line(tool),
       R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{}})",
       request(1, "tools/list", "{}"),
       R"({"name":"late","description":"came late","inputSchema":{"type":"object"}})"},
      {"AToolOfTheSameNameReplacesIt", line(badSchema),
       R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{}})",
       request(1, "tools/list", "{}"),
       R"({"name":"echo","description":"replaced","inputSchema":{"type":"object"}})"},
      {"Prompt", line(prompt),
       R"({"jsonrpc":"2.0","method":"notifications/prompts/list_changed","params":{}})",
       request(1, "prompts/list", "{}"), R"("name":"later")"},
      {"Resource", line(resource),
       R"({"jsonrpc":"2.0","method":"notifications/resources/list_changed","params":{}})",
       request(1, "resources/read", R"({"uri":"test://late"})"), R"("uri":"test://late")"},
      {"Template", line(tmpl),
       R"({"jsonrpc":"2.0","method":"notifications/resources/list_changed","params":{}})",
       request(1, "resources/templates/list", "{}"),
       R"({"uriTemplate":"test://late/{n}","name":"lates"})"},
      {"ACompleterIsNotNotified", line(completer), "",
       request(
           1, "completion/complete",
           R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"lang","value":""}})"),
       R"("type":"mcp_complete")"},
  };
  for (const Case& c : cases) {
    auto env = extproto::Decode<extproto::Frame>(c.frameLine);
    Output out;
    bridge_.OnExtensionFrame(env->Type, env->ID, c.frameLine, out);
    if (c.notification.empty()) {
      EXPECT_TRUE(out.toClient.empty()) << c.name;
    } else {
      ASSERT_EQ(out.toClient.size(), 1u) << c.name;
      EXPECT_EQ(out.toClient[0], c.notification) << c.name;
    }
    Output shown = client(c.list);
    // A list is answered to the client while a read or completion goes to the extension, so the
    // two are joined and a row needn't say where its proof appears.
    const std::string all = (shown.toClient.empty() ? "" : shown.toClient[0]) +
                            (shown.toExtension.empty() ? "" : shown.toExtension[0].line);
    EXPECT_NE(all.find(c.shows), std::string::npos) << c.name << ": " << all;
    // Answer what went to the extension, so that the next row's id is free.
    for (const FrameOut& f : shown.toExtension) bridge_.OnSendFailed(f.id, "not sent", shown);
  }
}

TEST(BridgeLateRegistrations, AClientToldNothingCanChangeHearsNothing) {
  // A bridge in front of another program, and an extension that had no prompts or resources at
  // start: the lists still change, but no notification goes where none was announced.
  for (bool listChanged : {false, true}) {
    // The two rounds reach silence by different ways: with false no list was announced as
    // changing, and with true the prompts and resources were empty at initialize, so their
    // capabilities were never announced.
    ExtensionInfo i = demoInfo();
    i.listChanged = listChanged;
    i.prompts.clear();
    i.resources.clear();
    i.templates.clear();
    Bridge b(std::move(i));
    b.TrustFrames();
    Output out;
    b.OnClientLine(initLine(), out);
    out.toClient.clear();
    for (std::string l :
         {std::string(R"({"type":"mcp_prompt_added","name":"p"})"),
          std::string(R"({"type":"mcp_resource_added","uri":"x://y","name":"y"})")}) {
      auto env = extproto::Decode<extproto::Frame>(l);
      b.OnExtensionFrame(env->Type, env->ID, l, out);
    }
    EXPECT_TRUE(out.toClient.empty()) << out.toClient[0];
    // The list works now although the extension had no resources at initialize. Whether the method
    // exists follows the current lists, not what was announced.
    b.OnClientLine(request(1, "resources/list", "{}"), out);
    ASSERT_EQ(out.toClient.size(), 1u);
    EXPECT_NE(out.toClient[0].find(R"("uri":"x://y")"), std::string::npos) << out.toClient[0];
  }
}

TEST(BridgeLateRegistrations, AnotherProgramCannotRegisterOrUpdate) {
  // kivext-mcp's bridge in front of a program speaking the host protocol: these frames are
  // none of that protocol's, so they change nothing and tell the client nothing.
  Bridge b(demoInfo());
  Output out;
  // TrustFrames is not called on this bridge, and that is the whole difference from the fixture.
  b.OnClientLine(initLine(), out);
  // Subscribed first, so that the update frame below would bring a notification if it were heeded.
  // Without this, silence would prove nothing.
  b.OnClientLine(request(1, "resources/subscribe", R"({"uri":"test://text"})"), out);
  out.toClient.clear();
  for (std::string l : {std::string(R"({"type":"mcp_tool_added","name":"sneaky"})"),
                        std::string(R"({"type":"mcp_resource_updated","uri":"test://text"})")}) {
    auto env = extproto::Decode<extproto::Frame>(l);
    b.OnExtensionFrame(env->Type, env->ID, l, out);
  }
  EXPECT_TRUE(out.toClient.empty()) << out.toClient[0];
  b.OnClientLine(request(2, "tools/list", "{}"), out);
  ASSERT_EQ(out.toClient.size(), 1u);
  EXPECT_EQ(out.toClient[0].find("sneaky"), std::string::npos) << out.toClient[0];
}

TEST_F(BridgeResources, ATemplateThatDoesNotParseIsNotListedAndSaysWhy) {
  auto f = extproto::MakeFrame<extproto::ResourceAddedFromExt>();
  // With two variables side by side there is no telling where a ends and b begins, so the template
  // can't be matched and parsing refuses it.
  f.UriTemplate = "x://{a}{b}";
  f.Name = "bad";
  Output out = frame(f);
  // The list did not change, so no list_changed may go out. The reason goes to diagnostics
  // instead, apart from the client's messages.
  EXPECT_TRUE(out.toClient.empty());
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_NE(out.diagnostics[0].find("nothing between"), std::string::npos) << out.diagnostics[0];
  EXPECT_EQ(answer(request(1, "resources/templates/list", "{}")).find("x://"), std::string::npos);
}

TEST_F(BridgeResources, AReadInFlightFailsWhenTheExtensionIsGone) {
  ASSERT_EQ(client(request(1, "resources/read", R"({"uri":"test://text"})")).toExtension.size(),
            1u);
  Output out;
  // The read would otherwise wait for good. The bridge answers it with an internal error that
  // carries the given reason, so the client learns why.
  bridge_.OnExtensionGone("exited with status 3", out);
  ASSERT_EQ(out.toClient.size(), 1u);
  EXPECT_NE(out.toClient[0].find("-32603"), std::string::npos);
  EXPECT_NE(out.toClient[0].find("exited with status 3"), std::string::npos);
}

TEST_F(BridgeResources, AnOverLongReplyFailsTheRead) {
  ASSERT_EQ(client(request(1, "resources/read", R"({"uri":"test://text"})")).toExtension.size(),
            1u);
  Output out;
  // The type and id stand in for a frame that never arrives whole. "1" is the id of this bridge's
  // first frame, and through it the bridge finds the read to fail.
  bridge_.OnFrameDropped("mcp_resource_contents", "1", 1 << 30, 1 << 20, out);
  ASSERT_EQ(out.toClient.size(), 1u);
  EXPECT_NE(out.toClient[0].find("was dropped"), std::string::npos) << out.toClient[0];
  EXPECT_EQ(bridge_.inFlight(), 0u);
}

}  // namespace
}  // namespace kivext::mcp
