// Typed tools: the schema announced is the table's, each call is decoded into the handler's
// struct, and with checking on a call that breaks the schema never reaches the handler.
#include <kivext/typed_tool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/extension.hpp>

#include "extension_peer.hpp"
#include "piped_handle.hpp"

namespace kivext {
namespace {

using detail::ExtensionPeer;
using detail::PipedHandle;

// The strings are plain, so a missing key leaves them empty. The count is optional, so an absent
// one stays distinct from 0.
struct Args {
  std::string action;
  std::string title;
  std::optional<std::int64_t> count;
};

// The order here shows in both the checker's error text and the announced enum, and the tests
// below spell out both.
constexpr std::string_view kActions[] = {"list", "add", "complete"};
// Decoding uses just the names and members. Required, OneOf and Minimum bind a call when checking
// is on, so with it off "lisst" and a count of 0 still reach the handler.
constexpr auto kArgsFields = json::Fields(
    json::Field("action", &Args::action).Required().OneOf(kActions),
    json::Field("title", &Args::title).Required(), json::Field("count", &Args::count).Minimum(1));

// What the handler saw, as text, so a row states it in one string.
ToolResult echo(const Args& a) {
  // An absent count prints as "-", so {"action":"add"} gives "add||-" while a count of 0 ends in
  // "0".
  return TextResult(a.action + "|" + a.title + "|" + (a.count ? std::to_string(*a.count) : "-"));
}

struct Case {
  const char* name;
  std::string args;
  // Text starting with "invalid args: " also marks the row as a failure. A wrong type fails here
  // too, since 5 cannot be decoded into a string; offset 24 is where that 5 stands in the
  // arguments.
  std::string off;  // the result's text with checking off
  std::string on;   // with checking on
};

TEST(TypedTool, AnswersEachCallByItsChecking) {
  const Case cases[] = {
      {"every key", R"({"action":"add","title":"t","count":2})", "add|t|2", "add|t|2"},
      {"outside the enum", R"({"action": "lisst","title":"t"})", "lisst|t|-",
       R"(invalid args: args.action: expected one of "list", "add", "complete")"},
      {"required missing", R"({"action":"add"})", "add||-", "invalid args: args.title: required"},
      {"below the minimum", R"({"action":"add","title":"t","count":0})", "add|t|0",
       "invalid args: args.count: expected at least 1"},
      {"keys in another case decode but do not check", R"({"ACTION":"add","TITLE":"t"})", "add|t|-",
       "invalid args: args.action: required; args.title: required"},
      {"null arguments", "null", "||-", "invalid args: args: expected object, found null"},
      {"a value of the wrong type", R"({"action":"add","title":5})",
       "invalid args: at offset 24: args.title: expected string, found number",
       "invalid args: args.title: expected string, found number"},
      {"every fault of a call", R"({"action":"purge","count":-1})", "purge||-1",
       R"(invalid args: args.action: expected one of "list", "add", "complete"; )"
       "args.count: expected at least 1; args.title: required"},
      {"absent arguments", "", "invalid args: at offset 0: args: unexpected end of input",
       "invalid args: at offset 0: args: unexpected end of input"},
  };
  // Both modes run the same rows, with a new handle and a new counter for each registration of
  // "t".
  for (const ArgsCheck check : {ArgsCheck::kOff, ArgsCheck::kOn}) {
    PipedHandle h;
    std::atomic<int> calls{0};
    h.ext().Tool<Args>(
        "t", "d", kArgsFields,
        [&](const Args& a) {
          ++calls;
          return echo(a);
        },
        check);
    // The registered handler is called directly, so the test needs neither Run nor frames on the
    // pipes.
    ToolHandler fn = ExtensionPeer::tool(h.ext(), "t");
    ASSERT_TRUE(fn);
    for (const Case& c : cases) {
      const std::string& want = check == ArgsCheck::kOn ? c.on : c.off;
      // The counter adds up over the rows, so the difference from this value gives the calls of
      // one row.
      const int before = calls.load();
      const ToolResult got = fn(RawJSON(c.args));
      // This must be an ASSERT, because the next line indexes the first block.
      ASSERT_EQ(got.Content.size(), 1u) << c.name;
      EXPECT_EQ(got.Content[0].Text, want) << c.name;
      // Searching from position 0 makes this a prefix test. For "below the minimum", checking off
      // wants "add|t|0", hence no error and one call; checking on wants an error and no call.
      const bool failed = want.rfind("invalid args: ", 0) == 0;
      EXPECT_EQ(got.IsError, failed) << c.name;
      // A call answered with "invalid args" never reaches the handler.
      EXPECT_EQ(calls.load() - before, failed ? 0 : 1) << c.name;
    }
  }
}

TEST(TypedTool, AnnouncesTheSchemaMadeFromTheTable) {
  PipedHandle h;
  h.ext().Tool<Args>("t", "d", kArgsFields, [](const Args& a) { return echo(a); });
  // Comparing whole vectors also shows that exactly one schema is announced.
  EXPECT_EQ(ExtensionPeer::toolSchemas(h.ext()),
            std::vector<RawJSON>{RawJSON(json::SchemaOf(kArgsFields))});
  // Both sides above come from the same table, so a wrong SchemaOf would still match; the literal
  // pins the actual bytes.
  EXPECT_EQ(ExtensionPeer::toolSchemas(h.ext()).at(0).bytes(),
            R"({"properties":{"action":{"enum":["list","add","complete"],"type":"string"},)"
            R"("count":{"minimum":1,"type":"integer"},"title":{"type":"string"}},)"
            R"("required":["action","title"],"type":"object"})");
}

TEST(TypedTool, HandlerFormsReceiveTheHandleOrTheDecodingResult) {
  PipedHandle h;
  Extension* seen = nullptr;
  h.ext().Tool<Args>("with_handle", "d", kArgsFields, [&](Extension& ext, const Args& a) {
    seen = &ext;
    return echo(a);
  });
  // A handler of the result answers a failed decoding itself.
  h.ext().Tool<Args>("of_result", "d", kArgsFields, [](const Result<Args>& a) {
    return a ? echo(*a) : TextErrorResult("own: " + a.error().message);
  });
  h.ext().Tool<Args>("of_result_with_handle", "d", kArgsFields,
                     [&](Extension& ext, const Result<Args>& a) {
                       seen = &ext;
                       return a ? echo(*a) : TextErrorResult("own");
                     });

  // The required action is missing, yet the handler runs: these registrations pass no check, and
  // the call is just decoded.
  EXPECT_EQ(
      ExtensionPeer::tool(h.ext(), "with_handle")(RawJSON(R"({"title":"x"})")).Content[0].Text,
      "|x|-");
  EXPECT_EQ(seen, &h.ext());
  // Cleared so that the last expectation cannot pass on the pointer left by the first handler.
  seen = nullptr;
  EXPECT_EQ(ExtensionPeer::tool(h.ext(), "of_result")(RawJSON("[]")).Content[0].Text,
            "own: at offset 0: args: expected object, found array");
  EXPECT_EQ(ExtensionPeer::tool(h.ext(), "of_result_with_handle")(RawJSON("[]")).Content[0].Text,
            "own");
  EXPECT_EQ(seen, &h.ext());
}

}  // namespace
}  // namespace kivext
