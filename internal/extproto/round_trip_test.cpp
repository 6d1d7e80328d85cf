// Every record, fully populated, survives Encode then Decode unchanged; so do the states
// that the omission rules tell apart (absent against empty content).
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "extproto/extproto.hpp"
#include "extproto/print_records_for_tests.hpp"

namespace extproto {
namespace {

// Texts with every kind of byte the writer escapes; raw values already compact, since
// Encode compacts them.
const std::string kAwkward =
    "a<b>&\"\\\n\t\r\b\f\x01\x7F \xE2\x80\xA8 \xE2\x80\xA9 caf\xC3\xA9 \xF0\x9F\x98\x80";
// The raw literal holds backslash, u003c as six characters, not as '<', so the comparison after
// the round trip also covers how raw text spells its escapes.
const RawJSON kRaw{R"({"a":[1,-2.5e3,true,null,"x\u003c"],"b":{}})"};

// The empty middle line checks that an empty list element is kept. The panel is tested both alone
// and nested in a command response.
PanelSpec FullPanel() {
  return {"p" + kAwkward, "title", {"one", "", kAwkward}, "footer"};
}

// A tuple lets each entry keep its own record type. ConcurrentCallsAgree fetches EventFromHost by
// type, which compiles only while exactly one entry has that type; a second one would need access
// by index.
const auto kFull = std::tuple{
    Frame{"tool_call", "id-1"},
    HelloFromExt{"hello", "todo-panel", "0.3.0", {"commands", "tools", "events", "panels"}},
    RegisterCommandFromExt{"register_command", "todo", kAwkward},
    RegisterToolFromExt{"register_tool", "todo_manage", "manage", kRaw},
    SubscribeFromExt{"subscribe", {"turn_start", "tool_call"}, {"assistant_message"}},
    ReadyFromExt{"ready"},
    ShutdownAckFromExt{"shutdown_ack"},
    FullPanel(),
    CommandResponseFromExt{"command_response", "1", "open_panel", "p", "i", "d", FullPanel(), "e"},
    ContentBlock{"image", "t", "image/png", "AA=="},
    ToolResultFromExt{
        "tool_result", "2",
        std::vector<ContentBlock>{{"text", kAwkward, "", ""}, {"image", "", "m", "d"}}, true},
    ToolResultFromExt{"tool_result", "2", std::vector<ContentBlock>{}, false},
    ToolResultFromExt{"tool_result", "2", std::nullopt, false},
    EventInterceptResponseFromExt{"event_intercept_response", "3", true, "r", kRaw, kAwkward},
    PanelRenderFromExt{"panel_render", "todos-main", "t", {"a", kAwkward}, "f"},
    NotifyFromExt{"notify", "error", kAwkward},
    HelloAckFromHost{"hello_ack", 1, "1.0", "prov", "model", "/cwd", "/ext", "/data"},
    CommandInvokedFromHost{"command_invoked", "4", "todo", kAwkward},
    ToolCallFromHost{"tool_call", "5", "todo_manage", kRaw},
    ToolCallFromHost{"tool_call", "5", "todo_manage", RawJSON{"null"}},
    EventFromHost{"event", "tool_call", -7, "stop", "err", "tid", "tname", kRaw, kAwkward},
    EventInterceptFromHost{"event_intercept", "6", "tool_call", "tid", "tname", kRaw, 9, "x"},
    PanelKeyFromHost{"panel_key", "todos-main", "rune", kAwkward},
    PanelCloseFromHost{"panel_close", "todos-main"},
};

// A failed ASSERT returns from this function only, so the records after it are still tried.
template <class R>
void ExpectRoundTrip(const R& want) {
  Result<std::string> line = Encode(want);
  ASSERT_TRUE(line.ok()) << line.error().message;
  // The first newline must also be the last byte: the newline inside kAwkward has to leave Encode
  // escaped, or one frame would read as two lines.
  ASSERT_EQ(line->find('\n'), line->size() - 1) << *line;
  Result<R> got = Decode<R>(std::string_view(*line).substr(0, line->size() - 1));
  ASSERT_TRUE(got.ok()) << got.error().message << "\n" << *line;
  EXPECT_EQ(*got, want) << *line;
}

TEST(RoundTrip, EveryRecordFullyPopulated) {
  std::apply([](const auto&... r) { (ExpectRoundTrip(r), ...); }, kFull);
}

// Encode and Decode share nothing between calls; run them side by side (under the thread
// sanitizer this shows any shared scratch state).
TEST(RoundTrip, ConcurrentCallsAgree) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is never resized meanwhile, so the
  // counts need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 200; ++i) {
        const auto& want = std::get<EventFromHost>(kFull);
        Result<std::string> line = Encode(want);
        if (!line.ok()) {
          ++failures[t];
          // A failed result holds no line to decode, so this round ends here.
          continue;
        }
        line->pop_back();
        Result<EventFromHost> got = Decode<EventFromHost>(*line);
        if (!got.ok() || !(*got == want)) ++failures[t];
      }
    });
  }
  // Joining comes before the counts are read, and before the vector of threads is destroyed, since
  // destroying a joinable thread ends the process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace extproto
