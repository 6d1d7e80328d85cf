// The request context under the host: a handler that uses it sends nothing new, and the
// frames are byte for byte those of the same handler without it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <kivext/kivext.hpp>
#include <kivext/testing.hpp>

namespace kivext {
namespace {

using std::chrono::milliseconds;

constexpr char kSchema[] = R"({"type":"object"})";

struct Args {
  std::string title;
};
constexpr auto kArgsFields = json::Fields(json::Field("title", &Args::title));

// Everything a context can do, under the host: each question's error is the result's text.
std::string useEverything(RequestContext& ctx) {
  ctx.Progress(1, 2, "half");
  ctx.Progress(2, 2);
  std::string out = ctx.Cancelled() ? "cancelled" : "running";
  out += ctx.WaitForCancel(milliseconds(1)) ? " cancelled" : " running";
  auto form = ctx.ElicitRaw("who?", RawJSON(kSchema));
  out += "|" + (form.ok() ? std::string("answered") : form.error().message);
  SamplingRequest r;
  r.Messages.push_back({"user", "hi"});
  r.MaxTokens = 1;
  auto sampled = ctx.CreateMessage(r);
  out += "|" + (sampled.ok() ? std::string("answered") : sampled.error().message);
  return out;
}

const std::string kExpected =
    "running running|elicitation/create: the host protocol has no way to ask the host; only an "
    "MCP client can be asked|sampling/createMessage: the host protocol has no way to ask the "
    "host; only an MCP client can be asked";

// Runs one extension registered by setUp under the host: its start-up frames, then the
// frames each of the host lines makes, every line the extension writes, in order.
template <class SetUp>
std::vector<std::string> framesOf(SetUp setUp) {
  auto made = testing::InProcessExtension::Create("ctx", "1");
  EXPECT_TRUE(made.ok());
  auto& ext = **made;
  setUp(ext.handle());
  ext.Start();
  std::vector<std::string> lines;
  auto start = ext.Handshake();
  EXPECT_TRUE(start.ok());
  if (start.ok()) {
    for (const auto& f : *start) lines.push_back(f.line);
  }
  EXPECT_TRUE(ext.SendToolCall("1", "tool", RawJSON("{}")).ok());
  EXPECT_TRUE(ext.SendToolCall("2", "typed", RawJSON(R"({"title":"t"})")).ok());
  EXPECT_TRUE(ext.SendCommand("3", "cmd", "x").ok());
  EXPECT_TRUE(ext.SendToolCall("4", "shaped", RawJSON(R"({"title":"s"})")).ok());
  // A host that sends MCP mode's private frames gets what any unknown frame type gets.
  EXPECT_TRUE(ext.SendLine(R"({"type":"mcp_cancelled","id":"1"})").ok());
  EXPECT_TRUE(ext.SendLine(R"({"type":"mcp_client_response","id":"1#1","result":{}})").ok());
  for (const char* id : {"1", "2", "3", "4"}) {
    auto f = ext.ReadFrameOf(std::string(id) == "3" ? "command_response" : "tool_result", id);
    EXPECT_TRUE(f.ok()) << id;
    if (f.ok()) lines.push_back(f->line);
  }
  for (const auto& f : ext.Skipped()) lines.push_back("skipped " + f.line);
  EXPECT_TRUE(ext.ExpectNoFrame().ok());
  for (int i = 0; i < 2; ++i) {
    auto d = ext.ReadDiagnostic();
    EXPECT_TRUE(d.ok());
    if (d.ok()) lines.push_back("stderr " + *d);
  }
  return lines;
}

TEST(RequestContextHostTest, AHandlerUsingItWritesTheFramesOfOneWithout) {
  const std::vector<std::string> with = framesOf([](Extension& ext) {
    ext.Tool("tool", "d", RawJSON(kSchema),
             [](RequestContext& ctx, const RawJSON&) { return TextResult(useEverything(ctx)); });
    ext.Tool<Args>("typed", "d", kArgsFields, [](RequestContext& ctx, const Args& a) {
      return TextResult(a.title + " " + useEverything(ctx));
    });
    ext.Command("cmd", "d", [](RequestContext& ctx, const std::string& args) {
      return Display(args + " " + useEverything(ctx));
    });
    ext.Tool<Args, Args>("shaped", "d", {}, kArgsFields, kArgsFields,
                         [](RequestContext& ctx, const Args& a) -> Result<Args> {
                           return Args{a.title + " " + useEverything(ctx)};
                         });
    // Readers and completers never run under the host, and their registrations announce
    // nothing, so this side has them and the other does not.
    ext.Resource({"x://r", "r", "", "", ""}, [](RequestContext& ctx, const ResourceRead&) {
      return Result<ResourceContents>(TextContents(useEverything(ctx)));
    });
    ext.ResourceTemplate({"x://t/{v}", "t", "", "", ""},
                         [](RequestContext& ctx, const ResourceRead&) {
                           return Result<ResourceContents>(TextContents(useEverything(ctx)));
                         });
    ext.CompletePromptArgument("cmd", "a", [](RequestContext& ctx, const CompletionRequest&) {
      return std::vector<std::string>{useEverything(ctx)};
    });
    ext.CompleteTemplateVariable("x://t/{v}", "v",
                                 [](RequestContext& ctx, const CompletionRequest&) {
                                   return std::vector<std::string>{useEverything(ctx)};
                                 });
  });
  const std::vector<std::string> without = framesOf([](Extension& ext) {
    ext.Tool("tool", "d", RawJSON(kSchema), [](const RawJSON&) { return TextResult(kExpected); });
    ext.Tool<Args>("typed", "d", kArgsFields,
                   [](const Args& a) { return TextResult(a.title + " " + kExpected); });
    ext.Command("cmd", "d",
                [](const std::string& args) { return Display(args + " " + kExpected); });
    ext.Tool<Args, Args>("shaped", "d", {}, kArgsFields, kArgsFields,
                         [](const Args& a) { return Args{a.title + " " + kExpected}; });
  });
  EXPECT_EQ(with, without);
  ASSERT_GE(without.size(), 2u);
  EXPECT_NE(without[without.size() - 2].find("unknown frame type \"mcp_cancelled\""),
            std::string::npos)
      << without[without.size() - 2];
}

TEST(RequestContextHostTest, AContextOutsideAnyRequestIsTheHosts) {
  auto made = testing::InProcessExtension::Create("ctx", "1");
  ASSERT_TRUE(made.ok());
  RequestContext ctx = detail::currentContext((*made)->handle());
  EXPECT_EQ(&ctx.Handle(), &(*made)->handle());
  EXPECT_EQ(useEverything(ctx), kExpected);
}

}  // namespace
}  // namespace kivext
