// The bridge's part of a request's context: progress tokens, progress notifications, the
// client's cancellation passed on, and questions to the client (elicitation, sampling) with
// their answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge.hpp"
#include "extproto/extproto.hpp"
#include "extproto/mcp_request_frames.hpp"

namespace kivext::mcp {
namespace {

ExtensionInfo info() {
  ExtensionInfo i;
  i.name = "demo";
  i.version = "1";
  i.tools = {{"slow", "", R"({"type":"object"})"}};
  i.prompts = {{"todo", ""}};
  return i;
}

// An initialize request with id 0. The capabilities are pasted in as raw JSON, so each test
// decides what the client claims to support.
std::string initWith(std::string_view capabilities) {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":)" +
         std::string(capabilities) + R"(,"clientInfo":{"name":"t","version":"1"}}})";
}

// The meta, when given, is pasted in raw after the arguments and so becomes a member of params;
// the closing "}}" ends params and then the request. Being raw, it can also hold values that are
// no object.
std::string call(int id, std::string_view meta = {}) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"tools/call","params":{"name":"slow","arguments":{})";
  if (!meta.empty()) line += R"(,"_meta":)" + std::string(meta);
  return line + "}}";
}

std::string question(std::string_view id, std::string_view method) {
  extproto::McpClientRequest q{std::string(id), std::string(method), R"({"message":"hi"})"};
  return extproto::EncodeMcpClientRequest(q);
}

// The total is fixed at 10 and the message is empty. A notification made from this frame therefore
// carries a total but no message.
std::string progress(std::string_view id, double done) {
  return extproto::EncodeMcpProgress({std::string(id), done, 10.0, ""});
}

// A bridge for a runtime that takes private frames, initialized with the given capabilities.
class Questions {
 public:
  explicit Questions(std::string_view capabilities = R"({"elicitation":{},"sampling":{}})",
                     bool privateFrames = true)
      : bridge_(info()) {
    // Both settings are made before the initialize line goes in, so the bridge has them from its
    // first message on. Without privateFrames the runtime counts as one that cannot be told of a
    // cancellation.
    bridge_.PassCallsAsRecords();
    if (privateFrames) bridge_.AcceptPrivateFrames();
    Output out;
    bridge_.OnClientLine(initWith(capabilities), out);
  }
  // Every call gets a fresh Output, so a test sees just what this one line caused and nothing left
  // over from earlier lines.
  Output client(std::string_view line) {
    Output out;
    bridge_.OnClientLine(line, out);
    return out;
  }
  // The envelope is decoded for the type and the id, which the bridge takes as separate arguments;
  // the line itself is passed on unchanged.
  Output frame(std::string_view line) {
    Output out;
    auto env = extproto::Decode<extproto::Frame>(line);
    EXPECT_TRUE(env.ok()) << line;
    bridge_.OnExtensionFrame(env->Type, env->ID, line, out);
    return out;
  }
  // Starts a tool call and returns its frame id.
  std::string start(int id, std::string_view meta = {}) {
    // The id returned is the one the bridge gave the frame, not the client's JSON-RPC id.
    // Progress, questions and replies have to name the frame id, while cancellations from the
    // client name the JSON-RPC id.
    Output out = client(call(id, meta));
    EXPECT_EQ(out.toExtension.size(), 1u);
    lastDiagnostics = out.diagnostics;
    return out.toExtension.empty() ? "" : out.toExtension[0].id;
  }
  // The successful result of the call with this frame id. Passing it to frame() ends that request
  // in the bridge.
  std::string reply(std::string_view frameId) {
    return R"({"type":"tool_result","id":")" + std::string(frameId) +
           R"(","content":[{"type":"text","text":"ok"}]})";
  }
  // Open to the tests, which read openQuestions() and call OnClientGone and OnExtensionGone on it
  // directly.
  Bridge bridge_;
  // What the latest start() reported. It is kept here because start() returns the id alone, and a
  // progress token that is not used is reported while the call is taken in.
  std::vector<std::string> lastDiagnostics;
};

// The client's answers reach the runtime as frames; what each one says.
extproto::McpClientResponse answerIn(const Output& out) {
  // Expects exactly one frame, of the answer type. On a failure it returns an empty response, so
  // the caller's checks fail in their turn and nothing is read from a missing frame.
  EXPECT_EQ(out.toExtension.size(), 1u);
  if (out.toExtension.empty()) return {};
  EXPECT_EQ(out.toExtension[0].type, extproto::kMcpClientResponseType);
  auto r = extproto::DecodeMcpClientResponse(out.toExtension[0].line);
  EXPECT_TRUE(r.ok()) << out.toExtension[0].line;
  return r.ok() ? *r : extproto::McpClientResponse{};
}

// Starts one call per case and sends a single progress frame for it, then checks what was reported
// at the start and what reached the client.
TEST(BridgeProgressTest, ATokenOfEveryJsonType) {
  struct Case {
    const char* name;
    const char* meta;   // the call's _meta; empty: none
    const char* token;  // the token the notification carries; empty: no notification
    bool reported;      // a diagnostic says the token is not used
  };
  // Strings and integers are tokens and come back byte for byte. 123456789012345678 would turn
  // into 123456789012345680 on its way through a double, so this case fails if the token is ever
  // parsed as one. 1e3 is refused although its value is whole. A null token, a missing one and a
  // _meta that is no object all count as no token, without a diagnostic.
  const Case cases[] = {
      {"string", R"({"progressToken":"tok-1"})", R"("tok-1")", false},
      {"string with escapes, as spelt", R"({"progressToken":"a\u0041\"b"})", R"("a\u0041\"b")",
       false},
      {"integer", R"({"progressToken":7})", "7", false},
      {"negative integer", R"({"progressToken":-3})", "-3", false},
      {"large integer", R"({"progressToken":123456789012345678})", "123456789012345678", false},
      {"fraction", R"({"progressToken":1.5})", "", true},
      {"exponent", R"({"progressToken":1e3})", "", true},
      {"true", R"({"progressToken":true})", "", true},
      {"object", R"({"progressToken":{"a":1}})", "", true},
      {"array", R"({"progressToken":[1]})", "", true},
      {"null", R"({"progressToken":null})", "", false},
      {"no token", R"({"other":1})", "", false},
      {"meta no object", R"("x")", "", false},
      {"no meta", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Questions q;
    const std::string id = q.start(1, c.meta);
    EXPECT_EQ(q.lastDiagnostics.size(), c.reported ? 1u : 0u);
    Output out = q.frame(progress(id, 1));
    // No token means there is nothing to address a notification to, so the progress frame must
    // vanish without a trace at the client.
    if (*c.token == '\0') {
      EXPECT_TRUE(out.toClient.empty()) << out.toClient[0];
      continue;
    }
    ASSERT_EQ(out.toClient.size(), 1u);
    // The token is put in without adding quotes, since a string case brings its own. The numbers
    // 1.0 and 10.0 are written as 1 and 10, and the empty message leaves no member behind.
    EXPECT_EQ(
        out.toClient[0],
        std::string(
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)") +
            c.token + R"(,"progress":1,"total":10}})");
  }
}

// Sends 1, 1, 0.5, 2 for one request: the first and the last are passed on, the two between are
// dropped. Then it checks that progress stops with the reply, with a cancellation, and for an id
// that belongs to no request.
TEST(BridgeProgressTest, OnlyIncreasingValuesWhileTheRequestIsInFlight) {
  Questions q;
  const std::string id = q.start(1, R"({"progressToken":"t"})");
  EXPECT_EQ(q.frame(progress(id, 1)).toClient.size(), 1u);
  Output same = q.frame(progress(id, 1));
  EXPECT_TRUE(same.toClient.empty());
  ASSERT_EQ(same.diagnostics.size(), 1u);
  EXPECT_NE(same.diagnostics[0].find("does not increase"), std::string::npos);
  // 0.5 is dropped like the repeated 1 before it, but the diagnostic has been given already, so a
  // runtime that keeps sending such values does not fill the log.
  Output lower = q.frame(progress(id, 0.5));
  EXPECT_TRUE(lower.toClient.empty());
  EXPECT_TRUE(lower.diagnostics.empty()) << "said once per request";
  // 2 is measured against 1, the last value passed on; the dropped 0.5 has not moved that mark.
  EXPECT_EQ(q.frame(progress(id, 2)).toClient.size(), 1u);
  EXPECT_EQ(q.frame(q.reply(id)).toClient.size(), 1u);
  EXPECT_TRUE(q.frame(progress(id, 3)).toClient.empty()) << "after the reply";

  // A second request with a token of its own, so that silence after the cancellation cannot come
  // from the first request's reply.
  const std::string cancelled = q.start(2, R"({"progressToken":"u"})");
  q.client(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  EXPECT_TRUE(q.frame(progress(cancelled, 1)).toClient.empty()) << "after the cancellation";
  EXPECT_TRUE(q.frame(progress("99", 1)).toClient.empty()) << "for no request";
}

// Runs the same cancellation with and without private frames. In both runs the client must get no
// reply to the cancelled call; the runs differ only in whether the runtime hears of it.
TEST(BridgeCancelTest, TheRuntimeIsToldOnlyWhenItTakesPrivateFrames) {
  for (const bool privateFrames : {true, false}) {
    SCOPED_TRACE(privateFrames);
    Questions q(R"({})", privateFrames);
    const std::string id = q.start(5);
    // The client cancels by its own id, 5; the frame to the runtime must name the bridge's frame
    // id instead.
    Output out = q.client(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
    if (privateFrames) {
      ASSERT_EQ(out.toExtension.size(), 1u);
      EXPECT_EQ(out.toExtension[0].type, extproto::kMcpCancelledType);
      EXPECT_EQ(out.toExtension[0].line, R"({"type":"mcp_cancelled","id":")" + id + R"("})");
    } else {
      // A runtime that did not say it takes private frames gets nothing, since it would not know
      // this frame type.
      EXPECT_TRUE(out.toExtension.empty());
    }
    // A second cancellation, and one for an id never sent, tell nothing more.
    EXPECT_TRUE(
        q.client(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})")
            .toExtension.empty());
    EXPECT_TRUE(
        q.client(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":6}})")
            .toExtension.empty());
    // The reply is still dropped.
    EXPECT_TRUE(q.frame(q.reply(id)).toClient.empty());
  }
}

// Each case asks one question for a running call. Either the bridge refuses it with an error
// answer to the runtime, or the question goes to the client and the listed answers are fed back
// one by one.
TEST(BridgeQuestionsTest, QuestionsAndTheirAnswers) {
  struct Case {
    const char* name;
    const char* capabilities;
    const char* method;
    // What the client answers, in order, after the question went out (as the response to
    // the question's id, "ID" replaced by it); each answer's expected effect below.
    std::vector<std::string> answers;
    // When false, the bridge itself must answer the runtime with code and message, and the case
    // lists no answers.
    bool asked;                // the question reached the client
    std::string result;        // the first answer the runtime gets: a result ...
    std::int64_t code;         // ... or an error with this code
    const char* message;       // and a message holding this
    // Each answer that matches no open question is expected to give one diagnostic and no frame.
    std::size_t droppedLater;  // diagnostics for answers that nobody waits for
  };
  // An empty elicitation object counts as support for forms, and so does one naming "form"; one
  // that names only "url" does not. In the cases with a string id or an unknown id no answer ever
  // reaches the runtime, so their empty result and code 0 are not compared with anything.
  const Case cases[] = {
      {"result",
       R"({"elicitation":{}})",
       "elicitation/create",
       {R"({"jsonrpc":"2.0","id":ID,"result":{"action":"decline"}})"},
       true,
       R"({"action":"decline"})",
       0,
       "",
       0},
      {"error",
       R"({"sampling":{}})",
       "sampling/createMessage",
       {R"({"jsonrpc":"2.0","id":ID,"error":{"code":-1,"message":"user said no"}})"},
       true,
       "",
       -1,
       "user said no",
       0},
      {"duplicate",
       R"({"elicitation":{}})",
       "elicitation/create",
       {R"({"jsonrpc":"2.0","id":ID,"result":{"action":"cancel"}})",
        R"({"jsonrpc":"2.0","id":ID,"result":{"action":"accept"}})"},
       true,
       R"({"action":"cancel"})",
       0,
       "",
       1},
      {"string id of the same digits",
       R"({"elicitation":{}})",
       "elicitation/create",
       {R"({"jsonrpc":"2.0","id":"ID","result":{}})"},
       true,
       "",
       0,
       "",
       1},
      {"unknown id",
       R"({"elicitation":{}})",
       "elicitation/create",
       {R"({"jsonrpc":"2.0","id":999,"result":{}})"},
       true,
       "",
       0,
       "",
       1},
      {"no elicitation capability",
       R"({"sampling":{}})",
       "elicitation/create",
       {},
       false,
       "",
       kMethodNotFound,
       "did not announce the elicitation capability",
       0},
      {"no sampling capability",
       R"({"elicitation":{}})",
       "sampling/createMessage",
       {},
       false,
       "",
       kMethodNotFound,
       "did not announce the sampling capability",
       0},
      {"elicitation by url only",
       R"({"elicitation":{"url":{}}})",
       "elicitation/create",
       {},
       false,
       "",
       kMethodNotFound,
       "elicitation capability",
       0},
      {"elicitation form named",
       R"({"elicitation":{"form":{}}})",
       "elicitation/create",
       {R"({"jsonrpc":"2.0","id":ID,"result":{"action":"cancel"}})"},
       true,
       R"({"action":"cancel"})",
       0,
       "",
       0},
      {"no capabilities",
       R"({})",
       "elicitation/create",
       {},
       false,
       "",
       kMethodNotFound,
       "did not announce",
       0},
      {"unknown method",
       R"({"elicitation":{}})",
       "roots/list",
       {},
       false,
       "",
       kMethodNotFound,
       "no question",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Questions q(c.capabilities);
    const std::string id = q.start(1);
    // A question's id is the frame id of its request, a "#" and a number. The answer must come
    // back under this same id, while the client sees another one that the bridge chose.
    Output asked = q.frame(question(id + "#1", c.method));
    std::string qid;
    if (c.asked) {
      ASSERT_EQ(asked.toClient.size(), 1u);
      ASSERT_TRUE(asked.toExtension.empty());
      const std::string& m = asked.toClient[0];
      // The id after the method, so that the request never starts as a response does.
      const std::string head =
          R"({"jsonrpc":"2.0","method":")" + std::string(c.method) + R"(","id":)";
      // Finding the head at position 0 proves that the message starts with it.
      ASSERT_EQ(m.rfind(head, 0), 0u) << m;
      // The bridge's id is the text between the head and the next comma: from
      // ...,"id":1,"params":... it takes 1. It is kept as text so it can be pasted into the
      // answers.
      qid = m.substr(head.size(), m.find(',', head.size()) - head.size());
      EXPECT_EQ(m, head + qid + R"(,"params":{"message":"hi"}})");
      EXPECT_EQ(q.bridge_.openQuestions(), 1u);
    } else {
      EXPECT_TRUE(asked.toClient.empty());
      // A refusal goes back the same way as a client's answer, so the runtime handles both alike.
      extproto::McpClientResponse r = answerIn(asked);
      EXPECT_EQ(r.ID, id + "#1");
      EXPECT_EQ(r.Code, c.code);
      EXPECT_NE(r.Message.find(c.message), std::string::npos) << r.Message;
      continue;
    }
    std::size_t dropped = 0;
    bool first = true;
    // Taken by value, because the placeholder is replaced in the copy.
    for (std::string a : c.answers) {
      // With qid 1, "id":ID becomes "id":1 and "id":"ID" becomes "id":"1", which is a string and
      // must not match. The loop ends because the digits put in never contain "ID" again.
      for (std::size_t at; (at = a.find("ID")) != std::string::npos;) a.replace(at, 2, qid);
      Output out = q.client(a);
      EXPECT_TRUE(out.toClient.empty());
      dropped += out.diagnostics.size();
      // Only the first answer that gets through is compared; a duplicate falls to the other
      // branch, where any frame to the runtime is a failure.
      if (!out.toExtension.empty() && first) {
        first = false;
        extproto::McpClientResponse r = answerIn(out);
        EXPECT_EQ(r.ID, id + "#1");
        EXPECT_EQ(r.Result, c.result);
        // An empty result marks an answer that must be an error, so code and message are checked
        // only then.
        if (c.result.empty()) {
          EXPECT_EQ(r.Code, c.code);
          EXPECT_NE(r.Message.find(c.message), std::string::npos) << r.Message;
        }
      } else {
        EXPECT_TRUE(out.toExtension.empty());
      }
    }
    EXPECT_EQ(dropped, c.droppedLater);
  }
}

TEST(BridgeQuestionsTest, AQuestionOfARequestNotInFlightIsRefused) {
  Questions q;
  const std::string id = q.start(1);
  q.frame(q.reply(id));
  // Three ids without a running request: one whose request has just been answered, one whose
  // number was never given out, and one without a "#".
  for (const std::string& qid : {id + "#1", std::string("77#1"), std::string("nothing")}) {
    SCOPED_TRACE(qid);
    Output out = q.frame(question(qid, "elicitation/create"));
    EXPECT_TRUE(out.toClient.empty());
    // The refusal is sent as an answer, not just logged, so the side that asked learns of it.
    EXPECT_EQ(answerIn(out).Code, kInvalidRequest);
  }
}

// Tells apart two ends of a request: a cancelled one keeps its open question until the runtime
// replies, an answered one loses it at once.
TEST(BridgeQuestionsTest, AnAnswerAfterItsRequestEndedOrWasCancelled) {
  Questions q;
  const std::string id = q.start(1);
  ASSERT_EQ(q.frame(question(id + "#1", "elicitation/create")).toClient.size(), 1u);
  // Cancelled but still running: the answer still goes to the runtime, which drops it when
  // nobody waits any more.
  q.client(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  // The bridge numbers its questions itself, from 1 in a new bridge. This 1 is thus the question's
  // id, not that of the tool call which happens to have the same number.
  Output late = q.client(R"({"jsonrpc":"2.0","id":1,"result":{"action":"cancel"}})");
  EXPECT_EQ(late.toExtension.size(), 1u);
  // Ended: its questions end with it, and an answer then is for nobody.
  const std::string second = q.start(2);
  ASSERT_EQ(q.frame(question(second + "#1", "elicitation/create")).toClient.size(), 1u);
  q.frame(q.reply(second));
  EXPECT_EQ(q.bridge_.openQuestions(), 0u);
  // 2 is the id of the second question, which went away together with its request.
  Output after = q.client(R"({"jsonrpc":"2.0","id":2,"result":{"action":"cancel"}})");
  EXPECT_TRUE(after.toExtension.empty());
  EXPECT_EQ(after.diagnostics.size(), 1u);
}

// Fills one request with as many questions as the bridge keeps open, and checks that the next is
// refused without reaching the client and that one answer frees one place.
TEST(BridgeQuestionsTest, QuestionsPastTheBoundAreRefusedAtOnce) {
  Questions q;
  const std::string id = q.start(1);
  for (std::size_t i = 1; i <= Bridge::kMaxOpenQuestions; ++i) {
    ASSERT_EQ(
        q.frame(question(id + "#" + std::to_string(i), "sampling/createMessage")).toClient.size(),
        1u);
  }
  // The loop used #1 and up, so #0 is a new id and the refusal can come only from the bound.
  Output past = q.frame(question(id + "#0", "sampling/createMessage"));
  EXPECT_TRUE(past.toClient.empty());
  extproto::McpClientResponse r = answerIn(past);
  EXPECT_EQ(r.Code, kInternalError);
  EXPECT_NE(r.Message.find("1024"), std::string::npos) << r.Message;
  // An answer makes room again.
  q.client(R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // The same #0 is accepted now, so its refusal left nothing behind that would make it a
  // duplicate.
  EXPECT_EQ(q.frame(question(id + "#0", "sampling/createMessage")).toClient.size(), 1u);
}

TEST(BridgeQuestionsTest, TheClientsGoingCancelsEveryRequestAndFailsItsQuestions) {
  Questions q;
  const std::string a = q.start(1);
  const std::string b = q.start(2);
  ASSERT_EQ(q.frame(question(a + "#1", "elicitation/create")).toClient.size(), 1u);
  Output out;
  q.bridge_.OnClientGone("ended its session", out);
  // Two running requests and one open question make three frames: first the cancellations, in the
  // order the requests were started, then the failed question.
  ASSERT_EQ(out.toExtension.size(), 3u);
  EXPECT_EQ(out.toExtension[0].line, R"({"type":"mcp_cancelled","id":")" + a + R"("})");
  EXPECT_EQ(out.toExtension[1].line, R"({"type":"mcp_cancelled","id":")" + b + R"("})");
  auto r = extproto::DecodeMcpClientResponse(out.toExtension[2].line);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ID, a + "#1");
  // The reason handed to OnClientGone is completed to a sentence with "the client" in front, so
  // callers pass only the verb part.
  EXPECT_EQ(r->Message, "the client ended its session");
  EXPECT_EQ(q.bridge_.openQuestions(), 0u);
  // Nobody is left to read replies, so the cancelled requests get none.
  EXPECT_TRUE(out.toClient.empty());
}

// With the extension gone there is nobody to hand an answer to. The question is forgotten, and the
// client is told only that its call failed.
TEST(BridgeQuestionsTest, TheExtensionsEndDropsItsQuestions) {
  Questions q;
  const std::string a = q.start(1);
  ASSERT_EQ(q.frame(question(a + "#1", "elicitation/create")).toClient.size(), 1u);
  Output out;
  q.bridge_.OnExtensionGone("exited with status 1", out);
  EXPECT_EQ(q.bridge_.openQuestions(), 0u);
  EXPECT_EQ(out.toClient.size(), 1u);  // the call's failure
}

}  // namespace
}  // namespace kivext::mcp
