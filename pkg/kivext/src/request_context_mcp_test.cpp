// The request context in MCP mode, in process over pipes: questions that wait (for an answer
// that never comes, while the call is cancelled, while the client goes away, many at once),
// answers that break their form, and cancellation seen by the handler; the same for resource
// readers, structured tools and completers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <kivext/kivext.hpp>
#include <kivext/testing.hpp>

#include "test_files.hpp"

namespace kivext {
namespace {

using std::chrono::milliseconds;

// Every extension of this program speaks MCP; set before any thread starts.
class McpEnvironment : public ::testing::Environment {
 public:
  // GoogleTest calls this inside RUN_ALL_TESTS, ahead of the first test. The last argument of 1
  // makes setenv replace a value inherited from the shell, so the tests do not depend on who
  // starts them.
  void SetUp() override {
    ::setenv("KIVEXT_PROTOCOL", "mcp", 1);
    ::setenv("KIVEXT_DATA_DIR", dir_.path().c_str(), 1);
  }
  // A member rather than a local of SetUp, so that the directory object lives as long as the
  // environment does and not just until the variable is set.
  kivext::test_files::TempDir dir_;
};
// The initializer runs during static initialization, which is early enough for RUN_ALL_TESTS to
// find the environment. GoogleTest takes ownership of the pointer, so nothing here may delete it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new McpEnvironment);

// Each property serves a row of the answers table below: age rejects a fraction, size a value
// outside its enum, tags a list of numbers. Only name is required, so {"name":"a"} alone already
// fits the form.
constexpr char kForm[] =
    R"({"type":"object","properties":{"name":{"type":"string"},"age":{"type":"integer"},)"
    R"("size":{"type":"string","enum":["s","m"]},"tags":{"type":"array","items":{"type":"string"}}},)"
    R"("required":["name"]})";

// The capabilities are spliced in as raw JSON and must be a whole object. The request takes id 0,
// which leaves the ids from 1 up for the tests' own calls.
std::string initialize(std::string_view capabilities = R"({"elicitation":{},"sampling":{}})") {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":)" +
         std::string(capabilities) + R"(,"clientInfo":{"name":"t","version":"1"}}})";
}

// The name is pasted in without escaping, so it must hold no quote or backslash. The params carry
// no progress token; tests that expect progress write their own request.
std::string callTool(int id, std::string_view name) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(name) +
         R"(","arguments":{}}})";
}

// An extension in MCP mode whose tools are registered by `setUp`, started and initialized.
class Served {
 public:
  // The order matters: setUp registers the tools before Start, so the extension knows them when
  // the first line arrives. The initialize reply is consumed here, so a test's first call of
  // line() sees only what comes after the handshake.
  template <class SetUp>
  explicit Served(SetUp setUp,
                  std::string_view capabilities = R"({"elicitation":{},"sampling":{}})",
                  Options options = {}) {
    auto made = testing::InProcessExtension::Create("ctx", "1", options);
    EXPECT_TRUE(made.ok());
    ext_ = std::move(*made);
    setUp(ext_->handle());
    ext_->Start();
    EXPECT_TRUE(ext_->SendLine(initialize(capabilities)).ok());
    EXPECT_NE(next("\"id\":0").find("protocolVersion"), std::string::npos);
  }
  // The next line holding what, passing over others.
  std::string next(std::string_view what, testing::Timeout timeout = testing::Timeout(20000)) {
    // The timeout applies to each frame and starts afresh after a line that does not match. Lines
    // passed over are gone: a later call cannot find them, so tests must ask for lines in the
    // order they are written. On failure the test is marked failed and an empty string comes back.
    for (;;) {
      Result<testing::OutFrame> f = ext_->ReadFrame(timeout);
      if (!f.ok()) {
        ADD_FAILURE() << "no line holding " << what << ": " << f.error().message;
        return {};
      }
      if (f->line.find(what) != std::string::npos) return f->line;
    }
  }
  // The id the client's next question went out under.
  std::string nextQuestion(std::string_view method) {
    // The id is cut out as raw text, just as the wire spells it, so that a test can paste it into
    // its answer unchanged. This relies on the id not being the line's first member and on a comma
    // following it.
    const std::string line = next(std::string(R"("method":")") + std::string(method) + "\"");
    const std::string id = R"(,"id":)";
    const std::size_t at = line.find(id);
    if (at == std::string::npos) return {};
    // With the id's text starting at position 20 and the next comma at 22, the length is 22 - 20 =
    // 2 characters.
    return line.substr(at + id.size(), line.find(',', at + id.size()) - at - id.size());
  }
  // The next line, whatever it holds.
  std::string line() {
    // Unlike next(), this passes nothing over, so a test can prove that a notification or a reply
    // was not written ahead of the expected line.
    Result<testing::OutFrame> f = ext_->ReadFrame(testing::Timeout(20000));
    EXPECT_TRUE(f.ok());
    return f.ok() ? f->line : "";
  }
  void send(const std::string& line) { EXPECT_TRUE(ext_->SendLine(line).ok()); }
  testing::InProcessExtension& ext() { return *ext_; }

 private:
  std::unique_ptr<testing::InProcessExtension> ext_;
};

// A tool whose handler asks the form and answers with what it got: "accept <content>",
// "decline", "cancel", or the error's text.
void formTool(Extension& ext, milliseconds timeout = kDefaultAnswerTimeout) {
  // The handler blocks inside ElicitRaw until the question ends one way or another. The content's
  // bytes go into the result as text, so the reply's own JSON escapes their quotes; that is why
  // the expected texts hold \" where the client sent a plain quote.
  ext.Tool("form", "", RawJSON(R"({"type":"object"})"),
           [timeout](RequestContext& ctx, const RawJSON&) {
             auto answer = ctx.ElicitRaw("fill it", RawJSON(kForm), timeout);
             if (!answer) return TextErrorResult(answer.error().message);
             std::string text(ElicitActionName(answer->Action));
             if (answer->Action == ElicitAction::kAccept) text += " " + answer->Content.bytes();
             return TextResult(text);
           });
}

// All rows run against one extension, one after another, so each also shows that the answer before
// it, however broken, left the extension able to take the next call.
TEST(RequestContextMcpTest, AnswersToAFormThatBreakItAreErrorValues) {
  struct Case {
    const char* name;
    const char* answer;  // the response's member after the id
    const char* text;    // what the handler got: a result's text, or a part of the error
    bool isError;
  };
  // The cancelled row sends a name of the wrong type on purpose: content is held against the form
  // only when the action is accept. An accept without content gives the same error as one lacking
  // the name, as if the content were an empty object.
  const Case cases[] = {
      {"accepted", R"("result":{"action":"accept","content":{"name":"ada","age":3,"tags":["x"]}})",
       R"(accept {\"name\":\"ada\",\"age\":3,\"tags\":[\"x\"]})", false},
      {"declined", R"("result":{"action":"decline"})", "decline", false},
      {"cancelled", R"("result":{"action":"cancel","content":{"name":5}})", "cancel", false},
      {"required missing", R"("result":{"action":"accept","content":{"age":3}})",
       "content.name: required", true},
      {"accept without content", R"("result":{"action":"accept"})", "content.name: required", true},
      {"wrong type", R"("result":{"action":"accept","content":{"name":5}})",
       "content.name: expected string", true},
      {"integer with a fraction",
       R"("result":{"action":"accept","content":{"name":"a","age":1.5}})",
       "content.age: expected integer", true},
      {"outside the enum", R"("result":{"action":"accept","content":{"name":"a","size":"xl"}})",
       "content.size: expected one of", true},
      {"nested object", R"("result":{"action":"accept","content":{"name":"a","extra":{"x":1}}})",
       "content.extra", true},
      {"list of numbers", R"("result":{"action":"accept","content":{"name":"a","tags":[1]}})",
       "content.tags", true},
      {"content no object", R"("result":{"action":"accept","content":["a"]})",
       "content must be an object", true},
      {"no action", R"("result":{"content":{"name":"a"}})", "no action", true},
      {"unknown action", R"("result":{"action":"maybe"})", "no action", true},
      {"action no string", R"("result":{"action":1})", "action must be a string", true},
      {"result no object", R"("result":[1])", "the client's answer", true},
      {"an error", R"("error":{"code":-32000,"message":"the user closed it"})",
       "the user closed it (error -32000)", true},
  };
  Served s([](Extension& ext) { formTool(ext); });
  // Starts at 1 because the initialize request used 0.
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.send(callTool(id, "form"));
    // The question must be read before the answer can be sent, since its id is chosen by the
    // extension and is not the id of the call.
    const std::string q = s.nextQuestion("elicitation/create");
    s.send(R"({"jsonrpc":"2.0","id":)" + q + "," + c.answer + "}");
    // The comma closes the number: with sixteen rows the ids reach 16, and without it a search for
    // id 1 would also match 10 to 16.
    const std::string reply = s.next(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",");
    EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
    // Compares both ways: an error row must carry the flag, and a row that succeeds must not.
    EXPECT_EQ(reply.find(R"("isError":true)") != std::string::npos, c.isError) << reply;
    ++id;
  }
}

// Each block has a Served of its own, destroyed at the block's end, so a cancelled call or a
// closed input cannot reach the next block.
TEST(RequestContextMcpTest, AQuestionEndsOnItsTimeLimitCancellationOrTheClientsGoing) {
  // The time limit: an answer that never comes.
  {
    Served s([](Extension& ext) { formTool(ext, milliseconds(50)); });
    s.send(callTool(1, "form"));
    s.nextQuestion("elicitation/create");
    // The search for a result under the call's id shows that the expired limit comes back as the
    // tool's own error text, not as a protocol error.
    EXPECT_NE(s.next(R"("id":1,"result")").find("no answer from the client within 50 ms"),
              std::string::npos);
  }
  // Cancelled while it waits: the handler learns at once (its reply is dropped, so it tells
  // through the promise), however long its limit.
  {
    // The handler and the test share the promise, so it stays alive for whichever of them uses it
    // last.
    auto seen = std::make_shared<std::promise<std::string>>();
    Served s([seen](Extension& ext) {
      ext.Tool("form", "", RawJSON(R"({"type":"object"})"),
               [seen](RequestContext& ctx, const RawJSON&) {
                 // An hour is far beyond the 20 seconds the test waits, so the time limit cannot
                 // be what ends this question.
                 auto answer = ctx.ElicitRaw("fill it", RawJSON(kForm), std::chrono::hours(1));
                 // Joins the error's text with the context's own flag, so that one comparison
                 // checks both: the part after the slash is empty if Cancelled() does not report
                 // the cancellation.
                 seen->set_value(answer.ok() ? "answered"
                                             : answer.error().message + " / " +
                                                   (ctx.Cancelled() ? "cancelled" : ""));
                 return TextResult("late");
               });
    });
    s.send(callTool(1, "form"));
    s.nextQuestion("elicitation/create");
    // Sent only after the question was read, so the handler has already asked. The requestId names
    // the tool call, not the question.
    s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
    auto got = seen->get_future();
    // An ASSERT, because get() on a future that is not ready would block the test instead of
    // failing it.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(got.get(), "elicitation/create: the request was cancelled / cancelled");
    // The ping serves as a marker: a reply to call 1 written before the ping's answer would be the
    // line read next and would fail the comparison.
    s.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    const std::string after = s.line();
    EXPECT_EQ(after, R"({"jsonrpc":"2.0","id":"p","result":{}})") << "the reply was dropped";
  }
  // The client goes away (its input ends) while the handler waits.
  {
    auto seen = std::make_shared<std::promise<std::string>>();
    Served s([seen](Extension& ext) {
      ext.Tool("form", "", RawJSON(R"({"type":"object"})"),
               [seen](RequestContext& ctx, const RawJSON&) {
                 auto answer = ctx.ElicitRaw("fill it", RawJSON(kForm), std::chrono::hours(1));
                 seen->set_value(answer.ok() ? "answered" : answer.error().message);
                 return TextResult("late");
               });
    });
    s.send(callTool(1, "form"));
    s.nextQuestion("elicitation/create");
    // Ends the extension's input, so no line can be sent after this; the outcome is visible only
    // through the promise.
    s.ext().CloseInput();
    auto got = seen->get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The text differs from that of a cancelled request, so a handler can tell the two endings
    // apart.
    EXPECT_EQ(got.get(), "elicitation/create: the client has gone");
  }
}

TEST(RequestContextMcpTest, TheHandlerSeesItsCallCancelled) {
  // Two promises mark two moments: the first that the handler is running and not yet cancelled,
  // the second what it saw once its wait ended.
  auto started = std::make_shared<std::promise<bool>>();
  auto seen = std::make_shared<std::promise<bool>>();
  Served s([started, seen](Extension& ext) {
    ext.Tool("wait", "", RawJSON(R"({"type":"object"})"),
             [started, seen](RequestContext& ctx, const RawJSON&) {
               started->set_value(ctx.Cancelled());
               // Both halves must hold: the wait has to report the cancellation, and the flag has
               // to be set by the time it returns.
               seen->set_value(ctx.WaitForCancel(std::chrono::hours(1)) && ctx.Cancelled());
               return TextResult("late");
             });
  });
  s.send(callTool(7, "wait"));
  // Waiting for this before sending the cancellation keeps the first reading honest; sent earlier,
  // the notification could arrive before the handler looked and turn the expected false into true.
  auto before = started->get_future();
  ASSERT_EQ(before.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(before.get());
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
  auto got = seen->get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(got.get());
}

TEST(RequestContextMcpTest, ManyHandlersWaitAtOnceAndEachGetsItsOwnAnswer) {
  // No answer is sent until all 64 questions have been read, and no handler returns before its
  // answer. The extension must therefore keep 64 handlers waiting together; with room for fewer,
  // the loop that collects the questions would run into its timeout.
  constexpr int kCalls = 64;
  Served s([](Extension& ext) {
    ext.Tool("ask", "", RawJSON(R"({"type":"object"})"), [](RequestContext& ctx, const RawJSON&) {
      SamplingRequest r;
      r.Messages.push_back({"user", "hi"});
      r.MaxTokens = 5;
      auto answer = ctx.CreateMessage(r, std::chrono::minutes(1));
      return answer ? TextResult("got " + answer->Text) : TextErrorResult(answer.error().message);
    });
  });
  for (int i = 1; i <= kCalls; ++i) s.send(callTool(i, "ask"));
  std::vector<std::string> questions;
  for (int i = 0; i < kCalls; ++i) questions.push_back(s.nextQuestion("sampling/createMessage"));
  // Answered last first, each with its own question's id in its text.
  for (auto it = questions.rbegin(); it != questions.rend(); ++it) {
    // The question's id appears twice, as the id that routes the answer and inside the text, so
    // the reply shows which answer its handler got.
    s.send(R"({"jsonrpc":"2.0","id":)" + *it +
           R"(,"result":{"role":"assistant","model":"m","content":{"type":"text","text":"q)" + *it +
           R"("}}})");
  }
  std::vector<std::string> texts;
  // The replies may come in any order, so they are collected first and matched by text afterwards.
  for (int i = 0; i < kCalls; ++i) texts.push_back(s.next(R"("text":"got q)"));
  for (const std::string& q : questions) {
    int found = 0;
    // The quotes on both sides make the match exact: "got q1" is not found in "got q12". A count
    // of one means the answer was neither lost nor given to two handlers.
    for (const std::string& t : texts) found += t.find("\"got q" + q + "\"") != std::string::npos;
    EXPECT_EQ(found, 1) << q;
  }
}

// The client announces sampling only. The test sends no answer, so the reply it reads comes from
// the refusal and not from a completed question.
TEST(RequestContextMcpTest, AClientWithoutTheCapabilityIsRefusedAtOnce) {
  Served s([](Extension& ext) { formTool(ext); }, R"({"sampling":{}})");
  s.send(callTool(1, "form"));
  const std::string reply = s.next(R"("id":1,"result")");
  EXPECT_NE(reply.find("did not announce the elicitation capability"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("elicitation/create\",\"params"), std::string::npos);
}

TEST(RequestContextMcpTest, ProgressGoesOutAsNumbersJsonHas) {
  Served s([](Extension& ext) {
    ext.Tool("count", "", RawJSON(R"({"type":"object"})"), [](RequestContext& ctx, const RawJSON&) {
      // A NaN progress has no JSON form and drops the whole notification, whereas the infinite
      // total on the next line drops just the total and keeps the rest.
      ctx.Progress(std::nan(""), 4);
      ctx.Progress(1, std::numeric_limits<double>::infinity(), "no total");
      ctx.Progress(2.5, 4);
      return TextResult("counted");
    });
  });
  // Written out by hand because progress needs the token in _meta, which callTool does not send.
  s.send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"count","arguments":{},"_meta":{"progressToken":"c"}}})");
  // Reading with line() also checks the NaN call: had it produced a notification, that would be
  // the line seen here.
  EXPECT_EQ(
      s.line(),
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"c","progress":1,"message":"no total"}})");
  EXPECT_EQ(
      s.line(),
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"c","progress":2.5,"total":4}})");
  EXPECT_NE(s.line().find(R"("text":"counted")"), std::string::npos);
}

TEST(RequestContextMcpTest, PromptsAndCommandsTakeTheContextToo) {
  Served s([](Extension& ext) {
    // The two handlers take different arguments, a plain string here and named PromptArgs below,
    // and both forms must receive a working context.
    ext.Command("plain", "", [](RequestContext& ctx, const std::string&) {
      ctx.Progress(1);
      return Prompt("plain");
    });
    ext.Command("named", "", {{"topic", "", true}},
                [](RequestContext& ctx, const PromptArgs& args) {
                  ctx.Progress(2);
                  return Prompt("about " + args.Get("topic"));
                });
  });
  struct Case {
    const char* name;
    const char* arguments;
    const char* progress;
    const char* text;
  };
  const Case cases[] = {
      {"plain", R"({})", R"("progress":1)", "plain"},
      {"named", R"({"topic":"cats"})", R"("progress":2)", "about cats"},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The token is the request's id sent as a bare number, and it must come back as one: the
    // second row expects "progressToken":2,"progress":2.
    s.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"prompts/get","params":{"name":")" + c.name + R"(","arguments":)" +
           c.arguments + R"(,"_meta":{"progressToken":)" + std::to_string(id) + "}}}");
    const std::string progress = s.line();
    EXPECT_NE(progress.find(R"("progressToken":)" + std::to_string(id) + "," + c.progress),
              std::string::npos)
        << progress;
    // The second line read is the reply, so the progress must have gone out before it.
    EXPECT_NE(s.line().find(c.text), std::string::npos);
    ++id;
  }
}

TEST(RequestContextMcpTest, QuestionsAndProgressAfterTheHandlerReturnedDoNothing) {
  auto kept = std::make_shared<std::promise<RequestContext>>();
  Served s([kept](Extension& ext) {
    ext.Tool("keep", "", RawJSON(R"({"type":"object"})"),
             [kept](RequestContext& ctx, const RawJSON&) {
               // Stores a copy, which the test can go on using after the handler's own reference
               // has ended.
               kept->set_value(ctx);
               return TextResult("kept");
             });
  });
  s.send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"keep","arguments":{},"_meta":{"progressToken":"t"}}})");
  // The request's state is closed before its reply is sent, so once this line has been read the
  // kept context belongs to a finished request.
  s.next(R"("text":"kept")");
  RequestContext ctx = kept->get_future().get();
  // The call did carry a token, so it is the finished request, not a missing token, that must keep
  // this silent.
  ctx.Progress(1, 2);
  auto answer = ctx.ElicitRaw("late", RawJSON(kForm));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "elicitation/create: the request is no longer in flight");
  s.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(s.line(), R"({"jsonrpc":"2.0","id":"p","result":{}})")
      << "no progress before the ping's answer";
}

// Both id and params are raw JSON: an id of 5 goes out as a number, and a string id would need its
// own quotes.
std::string rpc(const std::string& id, std::string_view method, std::string_view params) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + std::string(method) +
         R"(","params":)" + std::string(params) + "}";
}

TEST(RequestContextMcpTest, ReadersReportProgressWithTheReadsToken) {
  Served s([](Extension& ext) {
    ext.Resource({"x://static", "static", "", "", "text/plain"},
                 [](RequestContext& ctx, const ResourceRead& read) -> Result<ResourceContents> {
                   ctx.Progress(1, 2, "half");
                   return TextContents("read " + read.Uri);
                 });
    ext.ResourceTemplate(
        {"x://item/{n}", "item", "", "", "text/plain"},
        [](RequestContext& ctx, const ResourceRead& read) {
          ctx.Progress(3);
          return Result<ResourceContents>(TextContents("item " + read.Variable("n")));
        });
  });
  struct Case {
    const char* name;
    const char* uri;
    const char* token;     // the _meta member, or empty for none
    const char* progress;  // the notification's params after the token; empty: none sent
    const char* text;
  };
  // Tokens are given as JSON text, so "r1" keeps its quotes and 42 has none, and each must return
  // in the same form. The last row reads the same resource as the first, so the missing token is
  // the only difference.
  const Case cases[] = {
      {"static, string token", "x://static", R"("r1")",
       R"("progress":1,"total":2,"message":"half")", "read x://static"},
      {"template, integer token", "x://item/7", "42", R"("progress":3)", "item 7"},
      {"no token, no progress", "x://static", "", "", "read x://static"},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string params = std::string(R"({"uri":")") + c.uri + "\"";
    if (*c.token != '\0') params += std::string(R"(,"_meta":{"progressToken":)") + c.token + "}";
    params += "}";
    s.send(rpc(std::to_string(id), "resources/read", params));
    if (*c.progress != '\0') {
      EXPECT_EQ(
          s.line(),
          std::string(
              R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)") +
              c.token + "," + c.progress + "}}");
    }
    // When the row expects no progress this is the first line after the request, so an unwanted
    // notification would be read here and fail the id check.
    const std::string reply = s.line();
    EXPECT_NE(reply.find(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ","), std::string::npos)
        << reply;
    EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
    ++id;
  }
}

TEST(RequestContextMcpTest, AReaderSeesItsReadCancelledAndItsReplyIsDropped) {
  auto started = std::make_shared<std::promise<bool>>();
  auto seen = std::make_shared<std::promise<bool>>();
  Served s([started, seen](Extension& ext) {
    ext.Resource({"x://slow", "slow", "", "", ""},
                 [started, seen](RequestContext& ctx, const ResourceRead&) {
                   started->set_value(ctx.Cancelled());
                   // The reader's limit is longer than the test's 20 seconds, so a cancellation
                   // that goes unseen fails the test rather than passing late.
                   seen->set_value(ctx.WaitForCancel(std::chrono::seconds(60)) && ctx.Cancelled());
                   return Result<ResourceContents>(TextContents("late"));
                 });
  });
  s.send(rpc("5", "resources/read", R"({"uri":"x://slow"})"));
  auto before = started->get_future();
  ASSERT_EQ(before.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(before.get());
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
  auto got = seen->get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(got.get());
  // The promise is set before the reader returns, so its value alone does not show that the read
  // is over. Waiting for the tasks ensures that a reply, had one been sent, would stand ahead of
  // the ping's answer.
  ASSERT_TRUE(s.ext().handle().WaitForTasks(std::chrono::seconds(20)));
  s.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(s.line(), R"({"jsonrpc":"2.0","id":"p","result":{}})")
      << "the read's reply was dropped";
}

TEST(RequestContextMcpTest, AReaderAsksTheClient) {
  Served s([](Extension& ext) {
    ext.ResourceTemplate(
        {"x://ask/{who}", "ask", "", "", "text/plain"},
        [](RequestContext& ctx, const ResourceRead& read) -> Result<ResourceContents> {
          auto answer = ctx.ElicitRaw("who is " + read.Variable("who") + "?", RawJSON(kForm));
          // The error is returned as the read's Result, so a failed question ends the read with
          // the question's own error.
          if (!answer) return answer.error();
          return TextContents(std::string(ElicitActionName(answer->Action)) + " " +
                              answer->Content.bytes());
        });
  });
  s.send(rpc("1", "resources/read", R"({"uri":"x://ask/ada"})"));
  // Takes the whole line instead of calling nextQuestion, which returns only the id, because the
  // question's text must show the variable taken from the URI.
  const std::string ask = s.next(R"("method":"elicitation/create")");
  EXPECT_NE(ask.find("who is ada?"), std::string::npos) << ask;
  const std::string idKey = R"(,"id":)";
  const std::size_t at = ask.find(idKey) + idKey.size();
  const std::string q = ask.substr(at, ask.find(',', at) - at);
  s.send(R"({"jsonrpc":"2.0","id":)" + q +
         R"(,"result":{"action":"accept","content":{"name":"ada"}}})");
  const std::string reply = s.next(R"("id":1,)");
  EXPECT_NE(reply.find(R"(accept {\"name\":\"ada\"})"), std::string::npos) << reply;
}

// Serves as both the arguments and the result of the structured tool below, so one field table
// describes both.
struct Echo {
  std::string text;
};
constexpr auto kEchoFields = json::Fields(json::Field("text", &Echo::text));

TEST(RequestContextMcpTest, AStructuredToolAsksTheClientAndReportsProgress) {
  Served s([](Extension& ext) {
    ext.Tool<Echo, Echo>("sample", "", {}, kEchoFields, kEchoFields,
                         [](RequestContext& ctx, const Echo& args) -> Result<Echo> {
                           // Reported before the question is asked, so the test can expect the
                           // notification as the very first line.
                           ctx.Progress(1);
                           SamplingRequest r;
                           r.Messages.push_back({"user", args.text});
                           r.MaxTokens = 5;
                           auto answer = ctx.CreateMessage(r, std::chrono::minutes(1));
                           if (!answer) return answer.error();
                           return Echo{"model said " + answer->Text};
                         });
  });
  s.send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sample","arguments":{"text":"hi"},"_meta":{"progressToken":"s"}}})");
  EXPECT_EQ(
      s.line(),
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"s","progress":1}})");
  const std::string q = s.nextQuestion("sampling/createMessage");
  s.send(R"({"jsonrpc":"2.0","id":)" + q +
         R"(,"result":{"role":"assistant","model":"m","content":{"type":"text","text":"yes"}}})");
  const std::string reply = s.next(R"("id":1,)");
  // The text passes through every step: the argument goes into the question, the client says yes,
  // and the result is built from that and written as structured JSON.
  EXPECT_NE(reply.find(R"("structuredContent":{"text":"model said yes"})"), std::string::npos)
      << reply;
}

TEST(RequestContextMcpTest, ACompleterSeesItsRequestCancelled) {
  auto seen = std::make_shared<std::promise<bool>>();
  Served s([seen](Extension& ext) {
    ext.Command("greet", "", [](const std::string&) { return Prompt("hi"); });
    ext.CompletePromptArgument("greet", "name",
                               [seen](RequestContext& ctx, const CompletionRequest&) {
                                 // The completer returns only once cancelled or after 60 seconds,
                                 // so the promise turns true within the test's 20 seconds only
                                 // through the cancellation.
                                 seen->set_value(ctx.WaitForCancel(std::chrono::seconds(60)));
                                 return std::vector<std::string>{"late"};
                               });
  });
  s.send(
      rpc("3", "completion/complete",
          R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":""}})"));
  // Sent without waiting for the completer to start. The request's state is opened on the reading
  // thread, so the cancellation finds it even if the completer has yet to run, and its wait then
  // ends at once.
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
  auto got = seen->get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(got.get());
}

}  // namespace
}  // namespace kivext
