// Each public record goes into its frame member for member, every member to its own place (a
// value of its own in every member shows a row that points at the wrong one), and comes back
// out of the frame unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "extproto/print_records_for_tests.hpp"
#include "extproto/record_tables.hpp"

namespace extproto {
namespace {

using kivext::Event;
using kivext::HostInfo;
using kivext::Panel;
using kivext::Response;
using kivext::ToolContent;
using kivext::ToolResult;

// The count that tells a member without a row, on the kinds of member the records hold.
struct Kinds {
  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  RawJSON raw;
  std::vector<std::string> list;
  std::optional<Panel> panel;
};
static_assert(mirror_detail::memberCount<Kinds>() == 6);

const Panel kPanel{"id", "title", {"one", "two"}, "footer"};
const RawJSON kArgs{R"({"a":1})"};

template <class Public>
struct Pair {
  const char* name;
  Public pub;
  FrameOf<Public> frame;  // what carries pub: its type set, every other member empty
};

const auto kPairs = std::tuple{
    Pair<Response>{"every_reply_field",
                   {"open_panel", "p", "i", "d", kPanel, "e"},
                   {"command_response", "", "open_panel", "p", "i", "d", kPanel, "e"}},
    Pair<Response>{"empty_reply", {}, {"command_response", "", "", "", "", "", std::nullopt, ""}},
    Pair<ToolResult>{
        "tool_result_with_blocks",
        {{{"text", "t", "", ""}, {"image", "", "image/png", "AA=="}}, true},
        {"tool_result", "",
         std::vector<ToolContent>{{"text", "t", "", ""}, {"image", "", "image/png", "AA=="}},
         true}},
    // Present and empty, so that it goes out as "content":[] and never as null.
    Pair<ToolResult>{
        "tool_result_without_content", {}, {"tool_result", "", std::vector<ToolContent>{}, false}},
    Pair<Panel>{"panel_render", kPanel, {"panel_render", "id", "title", {"one", "two"}, "footer"}},
    Pair<HostInfo>{"host_info",
                   {7, "kiv", "prov", "model", "/cwd", "/ext", "/data"},
                   {"hello_ack", 7, "kiv", "prov", "model", "/cwd", "/ext", "/data"}},
    Pair<Event>{"event",
                {"name", -3, "stop", "err", "tid", "tname", kArgs, "text"},
                {"event", "name", -3, "stop", "err", "tid", "tname", kArgs, "text"}},
};

template <class Public>
void ExpectCarried(const Pair<Public>& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(ToFrame(c.pub), c.frame);
  EXPECT_EQ(FromFrame<Public>(c.frame), c.pub);
  FrameOf<Public> moved = ToFrame(Public(c.pub));
  EXPECT_EQ(FromFrame<Public>(std::move(moved)), c.pub);
}

TEST(Mirror, EveryPublicRecordIsCarriedMemberForMember) {
  std::apply([](const auto&... c) { (ExpectCarried(c), ...); }, kPairs);
}

// A handler's decision goes into the intercept response whole; the runtime then applies the
// rules of what is not sent.
template <class Decision>
struct DecisionCase {
  const char* name;
  Decision decision;
  EventInterceptResponseFromExt frame;
};

const auto kDecisions = std::tuple{
    DecisionCase<kivext::TurnStartDecision>{
        "turn_start", {true, "r"}, {"event_intercept_response", "", true, "r", {}, ""}},
    DecisionCase<kivext::AssistantMessageDecision>{
        "assistant_message",
        {false, "r", "new"},
        {"event_intercept_response", "", false, "r", {}, "new"}},
    DecisionCase<kivext::ToolCallDecision>{
        "tool_call", {true, "r", kArgs}, {"event_intercept_response", "", true, "r", kArgs, ""}},
};

template <class Decision>
void ExpectInResponse(const DecisionCase<Decision>& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(ToFrame(c.decision), c.frame);
}

TEST(Mirror, EveryDecisionGoesIntoItsResponse) {
  std::apply([](const auto&... c) { (ExpectInResponse(c), ...); }, kDecisions);
}

TEST(Mirror, ContentAbsentFromTheFrameIsAnEmptyList) {
  const ToolResultFromExt absent{"tool_result", "1", std::nullopt, true};
  EXPECT_EQ(FromFrame<ToolResult>(absent), (ToolResult{{}, true}));
}

}  // namespace
}  // namespace extproto
