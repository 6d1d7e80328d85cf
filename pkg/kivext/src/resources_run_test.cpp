// Resources and completion in a running extension in MCP mode, over pipes: readers and
// completers run on the handler pool like tool handlers, with the same bounds, and what they
// return or throw reaches the client. And under the host: none of it writes a byte.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <kivext/kivext.hpp>
#include <kivext/testing.hpp>

#include "test_files.hpp"

namespace kivext {
namespace {

using namespace std::chrono_literals;
using testing::InProcessExtension;

// Whether the handles made from now on speak MCP; set per test, before Run reads it.
void speakMcp(bool on, const std::string& dataDir = "") {
  // The environment belongs to the whole process, so a test that switches MCP on has to switch it
  // off again or later tests would inherit it.
  if (on) {
    ::setenv("KIVEXT_PROTOCOL", "mcp", 1);
    ::setenv("KIVEXT_DATA_DIR", dataDir.c_str(), 1);
  } else {
    ::unsetenv("KIVEXT_PROTOCOL");
  }
}

// An extension in MCP mode past "initialize", and a reader of the lines it writes that finds
// the one holding a text, keeping the others for later searches.
class McpResources : public ::testing::Test {
 protected:
  // Takes the extension through creation, registration, start and the handshake, in that order.
  // The ASSERT here leaves only this function and not the test that called it.
  void start(Options options = {}, const std::string& version = "2025-06-18") {
    speakMcp(true, dir_.path());
    auto made = InProcessExtension::Create("demo", "1.0", options);
    ASSERT_TRUE(made.ok());
    ext_ = std::move(*made);
    // Before Start, so that what setup registers is already there when "initialize" is answered.
    setup(ext_->handle());
    ext_->Start();
    send(R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":")" +
         version + "\"}}");
    // Waits for the answer before going on, and keeps it so that tests can check the capabilities
    // in it.
    init_ = line(R"("id":"init")");
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  void TearDown() override {
    // Null when Create failed. Otherwise the input is closed first, since its end is what lets the
    // run finish and Wait return.
    if (ext_) {
      ext_->CloseInput();
      (void)ext_->Wait();
    }
    speakMcp(false);
  }
  // Called from start() and not from a constructor, so the override of the derived fixture runs,
  // with its members already built.
  virtual void setup(Extension&) {}

  void send(const std::string& l) { ASSERT_TRUE(ext_->SendLine(l).ok()); }
  void request(const std::string& id, const std::string& method, const std::string& params) {
    send(R"({"jsonrpc":"2.0","id":")" + id + R"(","method":")" + method + R"(","params":)" +
         params + "}");
  }
  // The first line written that holds needle; "<...>" when none comes in time.
  std::string line(const std::string& needle) {
    // Lines set aside earlier are searched first and in the order they came, so the result is the
    // earliest match over the whole output.
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->find(needle) != std::string::npos) {
        std::string l = std::move(*it);
        kept_.erase(it);
        return l;
      }
    }
    for (;;) {
      auto f = ext_->ReadFrame();
      // Returned as text so that the failing expectation shows the reason. It contains the needle
      // itself, so a caller has to look for more than the needle in the result.
      if (!f.ok()) return "<no line with " + needle + ": " + f.error().message + ">";
      if (f->line.find(needle) != std::string::npos) return f->line;
      kept_.push_back(f->line);
    }
  }
  // The closing quote is part of the needle, so that "r1" does not find the reply to "r10".
  std::string reply(const std::string& id) { return line(R"("id":")" + id + "\""); }

  test_files::TempDir dir_;
  std::unique_ptr<InProcessExtension> ext_;
  std::string init_;
  // The lines read but not asked for. Some tests end by checking that it is empty, which shows
  // that nothing unexpected was written.
  std::vector<std::string> kept_;
};

struct ReadCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; what a case needs is
  // built inside its own lambda.
  void (*setup)(Extension&);
  const char* uri;
  // Fragments that all have to appear in the reply; the rest of the line is not compared.
  std::vector<std::string> has;
};

// Found by GoogleTest through argument lookup, so that a failure prints the case's name and not
// the bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ResourceReads : public McpResources, public ::testing::WithParamInterface<ReadCase> {
  void setup(Extension& e) override { GetParam().setup(e); }
};

ResourceReader text(std::string t) {
  return [t](const ResourceRead&) { return TextContents(t); };
}

TEST_P(ResourceReads, AnswerAsTheReaderDidAndTheRunGoesOn) {
  start();
  request("r", "resources/read", std::string(R"({"uri":")") + GetParam().uri + "\"}");
  const std::string got = reply("r");
  for (const std::string& h : GetParam().has) {
    EXPECT_NE(got.find(h), std::string::npos) << h << " in " << got;
  }
  // A ping after the read shows that the run goes on, which matters most for the case whose reader
  // throws.
  request("p", "ping", "{}");
  EXPECT_EQ(reply("p"), R"({"jsonrpc":"2.0","id":"p","result":{}})");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResourceReads,
    ::testing::Values(
        ReadCase{"Text",
                 [](Extension& e) {
                   e.Resource({"x://a", "a", "", "", "text/plain"}, text("hi"));
                 },
                 "x://a",
                 {R"("contents":[{"uri":"x://a","mimeType":"text/plain","text":"hi"}])"}},
        ReadCase{"BytesInBase64",
                 [](Extension& e) {
                   e.Resource({"x://b", "b", "", "", "application/octet-stream"},
                              [](const ResourceRead&) {
                                // The length is given because the data starts with a zero byte, at
                                // which a plain C string would end. In base64 00 01 02 becomes
                                // "AAEC" and the lone ff becomes "/w==".
                                return BytesContents(std::string("\x00\x01\x02\xff", 4));
                              });
                 },
                 "x://b",
                 {R"("blob":"AAEC/w==")", R"("mimeType":"application/octet-stream")"}},
        ReadCase{"TheReadersTypeWins",
                 [](Extension& e) {
                   // Registered as text/plain but answered as text/markdown, and the reply has to
                   // carry the latter.
                   e.Resource({"x://a", "a", "", "", "text/plain"}, [](const ResourceRead&) {
                     return TextContents("# hi", "text/markdown");
                   });
                 },
                 "x://a",
                 {R"("mimeType":"text/markdown")"}},
        ReadCase{"AThrowIsAnError",
                 [](Extension& e) {
                   // The return type is spelled out because a body that only throws would be
                   // deduced as returning void.
                   e.Resource({"x://a", "a", "", "", ""},
                              [](const ResourceRead&) -> Result<ResourceContents> {
                                throw std::runtime_error("disk on fire");
                              });
                 },
                 "x://a",
                 {R"("code":-32603)", R"("message":"panic: disk on fire")"}},
        ReadCase{"AnErrorValueIsAnError",
                 [](Extension& e) {
                   // The counterpart of the throw above: the code is the same, but the message
                   // comes without the "panic: " prefix.
                   e.Resource({"x://a", "a", "", "", ""},
                              [](const ResourceRead&) -> Result<ResourceContents> {
                                return Error{"no such row"};
                              });
                 },
                 "x://a",
                 {R"("code":-32603)", R"("message":"no such row")"}},
        ReadCase{"AResourceWithoutReaderIsNotFound",
                 [](Extension& e) {
                   // Registration accepts the empty reader, so the lookup finds the resource and
                   // the reply is still not found, with the URI in its data.
                   e.Resource({"x://a", "a", "", "", ""}, ResourceReader{});
                 },
                 "x://a",
                 {R"("code":-32002)", R"("data":{"uri":"x://a"})"}},
        ReadCase{"TheTemplatesVariablesReachTheReader",
                 [](Extension& e) {
                   e.ResourceTemplate(
                       {"db://{table}/{+rest}", "rows", "", "", ""}, [](const ResourceRead& r) {
                         // Decoding turns "us%20ers" into "us ers", and {+rest} may span the slash
                         // in "7/8". The unknown name "none" gives an empty string, hence the two
                         // bars in a row, while Uri stays as the client wrote it.
                         return TextContents(r.Variable("table") + "|" + r.Variable("rest") + "|" +
                                             r.Variable("none") + "|" + r.Uri);
                       });
                 },
                 "db://us%20ers/7/8",
                 {R"("text":"us ers|7/8||db://us%20ers/7/8")"}},
        ReadCase{"AResourceBeforeATemplateOfTheSameUri",
                 [](Extension& e) {
                   // The template is registered first on purpose: if registration order alone
                   // decided, it would answer instead of the resource.
                   e.ResourceTemplate({"x://{n}", "any", "", "", ""}, text("template"));
                   e.Resource({"x://a", "a", "", "", ""}, text("resource"));
                 },
                 "x://a",
                 {R"("text":"resource")"}},
        ReadCase{"TheFirstTemplateThatMatches",
                 [](Extension& e) {
                   e.ResourceTemplate({"x://{n}", "first", "", "", ""}, text("first"));
                   e.ResourceTemplate({"x://{+n}", "second", "", "", ""}, text("second"));
                 },
                 "x://a",
                 {R"("text":"first")"}},
        ReadCase{"ALaterRegistrationOfTheSameUriReplacesTheReader",
                 [](Extension& e) {
                   // Both calls have the same URI, so the second replaces the stored entry and
                   // "old" can no longer be reached.
                   e.Resource({"x://a", "a", "", "", ""}, text("old"));
                   e.Resource({"x://a", "a", "", "", ""}, text("new"));
                 },
                 "x://a",
                 {R"("text":"new")"}}),
    [](const auto& p) { return std::string(p.param.name); });

// A latch the test opens, and a count of the readers waiting at it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  int mostAtOnce = 0;

  // Counts the caller in, wakes a test that waits for that count, and blocks until release. While
  // the gate is shut nobody leaves, so waiting is the number of readers running at once and
  // mostAtOnce its peak. Once it is open, callers pass without blocking.
  void pass() {
    std::unique_lock lock(mu);
    ++waiting;
    mostAtOnce = std::max(mostAtOnce, waiting);
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --waiting;
  }
  bool waitForWaiting(int n) {
    std::unique_lock lock(mu);
    // The limit makes a reader that never starts fail the test instead of hanging it. The
    // comparison is >=, since more readers may have arrived before this wakes.
    return cv.wait_for(lock, 30s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    // Wakes every reader that is waiting, as a single opening has to let them all through.
    cv.notify_all();
  }
};

class SlowReaders : public McpResources {
 protected:
  void setup(Extension& e) override {
    // The reader holds its own share of the gate, because gate_ belongs to the derived fixture and
    // is destroyed before the extension in the base.
    e.ResourceTemplate({"slow://{n}", "slow", "", "", ""}, [g = gate_](const ResourceRead& r) {
      g->pass();
      return TextContents("read " + r.Variable("n"));
    });
  }
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(SlowReaders, ASlowReaderHoldsUpOnlyItself) {
  start();
  request("slow", "resources/read", R"({"uri":"slow://1"})");
  // Without this wait the ping could be answered before the reader has even started, and the test
  // would prove nothing.
  ASSERT_TRUE(gate_->waitForWaiting(1));
  request("p", "ping", "{}");
  EXPECT_EQ(reply("p"), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  // Has to come before the reply is awaited, since the reader cannot return while the gate is
  // shut.
  gate_->release();
  EXPECT_NE(reply("slow").find(R"("text":"read 1")"), std::string::npos);
}

TEST_F(SlowReaders, ManyReadsInFlightKeepToTheBoundsAndEachIsAnsweredOnce) {
  Options o;
  // Far below the 60 reads sent, so that the bound is really reached.
  o.MaxPendingRequests = 4;
  start(o);
  constexpr int kReads = 60;
  for (int i = 0; i < kReads; ++i) {
    request("r" + std::to_string(i), "resources/read",
            R"({"uri":"slow://)" + std::to_string(i) + "\"}");
  }
  // Four readers at the gate show that the bound is used in full; mostAtOnce, checked below, shows
  // that it is not exceeded.
  ASSERT_TRUE(gate_->waitForWaiting(4));
  gate_->release();
  for (int i = 0; i < kReads; ++i) {
    const std::string got = reply("r" + std::to_string(i));
    // The closing quote keeps "read 1" from being satisfied by "read 10", so each id has to get
    // its own contents.
    EXPECT_NE(got.find(R"("text":"read )" + std::to_string(i) + "\""), std::string::npos) << got;
  }
  EXPECT_LE(gate_->mostAtOnce, 4);
  // A second answer to one of the reads would be read before this ping's reply and stay in kept_.
  // The front() in the message is evaluated only when the check fails, so never on an empty
  // vector.
  request("end", "ping", "{}");
  reply("end");
  EXPECT_TRUE(kept_.empty()) << kept_.front();
}

class ReadsAnsweredAsFrames : public SlowReaders {};

// Reads in a batch, or cancelled, are not answered straight from their record: their contents
// go the frame's way, and still reach the client right (or nowhere, cancelled).
TEST_F(ReadsAnsweredAsFrames, InABatchAndCancelled) {
  // This protocol revision has JSON-RPC batches; the default of start() no longer does.
  start({}, "2025-03-26");
  // Opened in advance, as this test is about the form of the answer and not about readers that
  // wait.
  gate_->release();
  send(R"([{"jsonrpc":"2.0","id":"a","method":"resources/read","params":{"uri":"slow://1"}},)"
       R"({"jsonrpc":"2.0","id":"b","method":"resources/read","params":{"uri":"slow://2"}}])");
  // Looking for one id is enough: both answers have to be in the same line, which starts with "["
  // as an array does.
  const std::string batch = line(R"("id":"a")");
  EXPECT_TRUE(batch.starts_with("[")) << batch;
  EXPECT_NE(batch.find(R"("id":"a","result":{"contents":[{"uri":"slow://1","text":"read 1"}]})"),
            std::string::npos)
      << batch;
  EXPECT_NE(batch.find(R"("id":"b","result":{"contents":[{"uri":"slow://2","text":"read 2"}]})"),
            std::string::npos)
      << batch;
}

TEST_F(ReadsAnsweredAsFrames, ACancelledReadIsAnsweredToNobody) {
  start();
  request("c", "resources/read", R"({"uri":"slow://3"})");
  // Makes sure that the cancellation meets a reader already running and not a request still in the
  // queue.
  ASSERT_TRUE(gate_->waitForWaiting(1));
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c"}})");
  // A ping answered after the cancel was read, before the reader returns.
  request("p", "ping", "{}");
  reply("p");
  gate_->release();
  // The reader has to be finished before the last ping, or a wrong answer could come after the
  // test has stopped looking.
  ASSERT_TRUE(ext_->handle().WaitForTasks(30s));
  request("end", "ping", "{}");
  reply("end");
  // Reading up to the last ping has put all other lines in kept_, so an answer to "c" would be
  // among them.
  for (const std::string& l : kept_) EXPECT_EQ(l.find(R"("id":"c")"), std::string::npos) << l;
}

class Completions : public McpResources {
  void setup(Extension& e) override {
    e.Command("greet", "", [](const std::string&) { return Prompt("hi"); });
    e.CompletePromptArgument("greet", "name", [](const CompletionRequest& r) {
      std::vector<std::string> out;
      // Flattens the context into one string, in the order received, so that a single comparison
      // covers names, values and order.
      std::string context;
      for (const UriVariable& v : r.Context) context += v.Name + "=" + v.Value + ";";
      out.push_back(r.Argument + ":" + r.Value + ":" + context);
      // With the echo above this makes 1 + 149 = 150 values, more than are sent.
      for (int i = 0; i < 149; ++i) out.push_back("v" + std::to_string(i));
      return out;
    });
    e.CompletePromptArgument("greet", "boom",
                             [](const CompletionRequest&) -> std::vector<std::string> {
                               throw std::runtime_error("no idea");
                             });
  }
};

TEST_F(Completions, TheCompleterGetsTheArgumentAndContextAndAHundredValuesGo) {
  start();
  // The capability is announced because setup registered completers before the start.
  EXPECT_NE(init_.find(R"("completions":{})"), std::string::npos) << init_;
  request(
      "c", "completion/complete",
      R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":"al"},"context":{"arguments":{"lang":"en","x":"y"}}})");
  const std::string got = reply("c");
  // The first value echoes what the completer was given: the argument "name", the value "al" and
  // both context pairs.
  EXPECT_NE(got.find(R"("values":["name:al:lang=en;x=y;","v0",)"), std::string::npos) << got;
  // The echo and v0 to v98 make 100 values, so v98 is the last one sent; the total still counts
  // all 150.
  EXPECT_NE(got.find(R"("v98"],"total":150,"hasMore":true)"), std::string::npos) << got;
  request("b", "completion/complete",
          R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"boom","value":""}})");
  const std::string boom = reply("b");
  EXPECT_NE(boom.find(R"("code":-32603,"message":"panic: no idea")"), std::string::npos) << boom;
}

class LateRegistrations : public McpResources {
  void setup(Extension& e) override {
    e.Resource({"x://a", "a", "", "", ""}, text("a"));
    e.Command("first", "", [](const std::string&) { return Prompt("hi"); });
  }
};

TEST_F(LateRegistrations, ReachTheClientsListsAndAreNotified) {
  start();
  // No tool is registered before the start, yet the tools capability is announced, so that a
  // client will listen for the late one.
  EXPECT_NE(init_.find(R"("tools":{"listChanged":true})"), std::string::npos) << init_;
  Extension& e = ext_->handle();
  e.Tool("late", "came late", RawJSON(R"({"type":"object"})"),
         [](const RawJSON&) { return TextResult("late answer"); });
  // Waiting for the notification also means that the mapping knows the tool before the client
  // calls it further down.
  EXPECT_EQ(line("tools/list_changed"),
            R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{}})");
  e.Command("second", "", [](const std::string&) { return Prompt("two"); });
  EXPECT_EQ(line("prompts/list_changed"),
            R"({"jsonrpc":"2.0","method":"notifications/prompts/list_changed","params":{}})");
  e.ResourceTemplate({"late://{n}", "lates", "", "", ""}, text("late"));
  EXPECT_EQ(line("resources/list_changed"),
            R"({"jsonrpc":"2.0","method":"notifications/resources/list_changed","params":{}})");
  // Being listed is not enough: the late tool and the late template also have to answer when they
  // are used.
  request("t", "tools/call", R"({"name":"late","arguments":{}})");
  EXPECT_NE(reply("t").find("late answer"), std::string::npos);
  request("r", "resources/read", R"({"uri":"late://3"})");
  EXPECT_NE(reply("r").find(R"("text":"late")"), std::string::npos);
  e.SetInstructions("too late");
  // The refusal appears among the diagnostics and not as a frame to the client.
  auto d = ext_->ReadDiagnostic();
  ASSERT_TRUE(d.ok());
  EXPECT_NE(d->find("instructions set after Run"), std::string::npos) << *d;
}

TEST_F(LateRegistrations, KeepTheirTitlesAnnotationsOutputSchemaAndArguments) {
  start();
  Extension& e = ext_->handle();
  ToolOptions options;
  options.Title = "Late title";
  // One hint true, one false and the others unset, which covers the three states that have to
  // survive the way to the mapping.
  options.Annotations.ReadOnly = true;
  options.Annotations.Destructive = false;
  e.Tool("titled", "with options", options, RawJSON(R"({"type":"object"})"),
         [](const RawJSON&) { return TextResult("t"); });
  // Only the waiting matters here: the list is asked for after the change has been announced.
  line("tools/list_changed");
  e.Command("named", "with arguments",
            {PromptArgument{"who", "the one greeted", true}, PromptArgument{"how", "", false}},
            [](const PromptArgs&) { return Prompt("hi"); });
  line("prompts/list_changed");
  request("t", "tools/list", "{}");
  const std::string tools = reply("t");
  EXPECT_NE(tools.find(R"("name":"titled","title":"Late title")"), std::string::npos) << tools;
  EXPECT_NE(tools.find(R"("readOnlyHint":true,"destructiveHint":false})"), std::string::npos)
      << tools;
  // A hint that was never set has to be absent, not listed as false.
  EXPECT_EQ(tools.find("idempotentHint"), std::string::npos) << tools;
  request("p", "prompts/list", "{}");
  const std::string prompts = reply("p");
  // The fragment runs on into the second argument, so it also checks that the order of
  // registration is kept.
  EXPECT_NE(prompts.find(
                R"({"name":"who","description":"the one greeted","required":true},{"name":"how")"),
            std::string::npos)
      << prompts;
}

TEST_F(LateRegistrations, AnUpdateReachesTheSubscriberOnly) {
  start();
  request("s", "resources/subscribe", R"({"uri":"x://a"})");
  // Waits until the subscription is confirmed, so that the updates below cannot overtake it.
  reply("s");
  ext_->handle().Resource({"x://b", "b", "", "", ""}, text("b"));
  // Takes the notification of the new resource out of the way; left in kept_ it would fail the
  // last check.
  line("resources/list_changed");
  ext_->handle().ResourceUpdated("x://b");
  ext_->handle().ResourceUpdated("x://a");
  EXPECT_EQ(
      line("resources/updated"),
      R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":"x://a"}})");
  request("end", "ping", "{}");
  reply("end");
  EXPECT_TRUE(kept_.empty()) << kept_.front();
}

// The extension is never started, since registration itself refuses and reports.
TEST(ResourceRegistration, RefusesWhatCannotBeServedAndSaysWhy) {
  struct Case {
    const char* name;
    void (*reg)(Extension&);
    const char* said;
  };
  const Case cases[] = {
      {"NoUri",
       [](Extension& e) {
         e.Resource({"", "n", "", "", ""}, text("x"));
       },
       "needs a URI of at most 8192 bytes and a name"},
      {"NoName",
       [](Extension& e) {
         e.Resource({"x://a", "", "", "", ""}, text("x"));
       },
       "needs a URI of at most 8192 bytes and a name"},
      {"OverLongUri",
       [](Extension& e) {
         // 4 + 9000 = 9004 bytes, over the bound of 8192, with a valid name so that only the
         // length is at fault.
         e.Resource({"x://" + std::string(9000, 'a'), "n", "", "", ""}, text("x"));
       },
       "needs a URI of at most 8192 bytes"},
      {"TemplateThatDoesNotParse",
       [](Extension& e) {
         // Two variables side by side leave no way to tell where the first ends, and the parser's
         // own message is expected.
         e.ResourceTemplate({"x://{a}{b}", "n", "", "", ""}, text("x"));
       },
       "nothing between them"},
      {"TemplateWithoutName",
       [](Extension& e) {
         e.ResourceTemplate({"x://{a}", "", "", "", ""}, text("x"));
       },
       "it needs a name"},
  };
  speakMcp(false);
  for (const Case& c : cases) {
    // A new extension for each case, so that a diagnostic cannot come from the case before.
    auto made = InProcessExtension::Create("demo", "1.0");
    ASSERT_TRUE(made.ok());
    c.reg((*made)->handle());
    auto d = (*made)->ReadDiagnostic();
    ASSERT_TRUE(d.ok()) << c.name;
    // Two checks on one line: that the registration was refused, and that the reason given is the
    // right one.
    EXPECT_NE(d->find("not registered"), std::string::npos) << c.name << ": " << *d;
    EXPECT_NE(d->find(c.said), std::string::npos) << c.name << ": " << *d;
  }
}

// Under the host: the private frames' types are unknown frames, and updates and late
// registrations write nothing.
TEST(ResourcesUnderTheHost, WriteNothingAndTheirFramesAreUnknown) {
  speakMcp(false);
  auto made = InProcessExtension::Create("demo", "1.0");
  ASSERT_TRUE(made.ok());
  InProcessExtension& ext = **made;
  ext.handle().Resource({"x://a", "a", "", "", ""}, text("a"));
  ext.Start();
  // Waiting for "ready" makes the registrations that follow late ones, the kind that would send
  // frames in MCP mode.
  ASSERT_TRUE(ext.ReadFrameOf("ready").ok());
  ext.Skipped();
  ext.handle().ResourceUpdated("x://a");
  ext.handle().Resource({"x://b", "b", "", "", ""}, text("b"));
  ext.handle().ResourceTemplate({"x://{n}", "n", "", "", ""}, text("n"));
  ext.handle().CompletePromptArgument(
      "p", "a", [](const CompletionRequest&) { return std::vector<std::string>{"x"}; });
  // In MCP mode these two types are dispatched; here each has to give a diagnostic and no reply.
  for (const char* type : {"mcp_resource_read", "mcp_complete"}) {
    ASSERT_TRUE(
        ext.SendLine(std::string(R"({"type":")") + type + R"(","id":"1","uri":"x://a"})").ok());
    auto d = ext.ReadDiagnostic();
    ASSERT_TRUE(d.ok());
    EXPECT_NE(d->find("unknown frame type"), std::string::npos) << *d;
  }
  // Checked last, so that it covers the update, the late registrations and both unknown frames at
  // once.
  EXPECT_TRUE(ext.ExpectNoFrame(100ms).ok());
  ext.CloseInput();
  (void)ext.Wait();
}

}  // namespace
}  // namespace kivext
