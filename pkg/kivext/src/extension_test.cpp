// The handle's registrations, host information, diagnostic lines and reply frames.
#include <kivext/extension.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "extension_peer.hpp"
#include "piped_handle.hpp"

namespace kivext {
namespace {

using detail::ExtensionPeer;
using detail::PipedHandle;
using Entry = ExtensionPeer::Entry;

// Returns a command handler whose reply says which registration it came from.
CommandHandler replyingWith(const std::string& marker) {
  // The marker goes in as an argument, not as the format, so a percent sign in it would stay plain
  // text. It is captured by value because the handler outlives this call.
  return [marker](const std::string&) { return Errorf("%s", marker); };
}

TEST(Registration, CommandTwiceIsAnnouncedTwiceAndServedByTheLaterHandler) {
  PipedHandle h;
  h.ext().Command("todo", "first", replyingWith("one"));
  h.ext().Command("todo", "second", replyingWith("two"));

  EXPECT_EQ(ExtensionPeer::descriptions(h.ext()),
            (std::vector<Entry>{{"todo", "first"}, {"todo", "second"}}));
  CommandHandler fn = ExtensionPeer::command(h.ext(), "todo");
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn("").Error, "two");
}

TEST(Registration, AbsentCommandHandlerIsStillAnnounced) {
  PipedHandle h;
  h.ext().Command("", "", nullptr);
  // The lookup gives an empty handler both for a stored null and for a name with no entry, so it
  // is this list that shows the registration was taken.
  EXPECT_EQ(ExtensionPeer::descriptions(h.ext()), (std::vector<Entry>{{"", ""}}));
  EXPECT_FALSE(ExtensionPeer::command(h.ext(), ""));
}

TEST(Registration, ToolKeepsEveryDefinitionAndItsSchemaUnchanged) {
  PipedHandle h;
  // The odd spacing and the newline would be lost if the schema were parsed and written out again,
  // so equality below shows it is kept as given. The second schema isn't JSON at all, which shows
  // that registration checks nothing.
  const RawJSON spaced{"{ \"type\" :\n \"object\" }"};
  h.ext().Tool("t", "first", spaced, [](const RawJSON&) { return TextResult("one"); });
  h.ext().Tool("t", "second", RawJSON{"not json"},
               [](const RawJSON&) { return TextResult("two"); });

  EXPECT_EQ(ExtensionPeer::toolDefs(h.ext()),
            (std::vector<Entry>{{"t", "first"}, {"t", "second"}}));
  EXPECT_EQ(ExtensionPeer::toolSchemas(h.ext()),
            (std::vector<RawJSON>{spaced, RawJSON{"not json"}}));
  ToolHandler fn = ExtensionPeer::tool(h.ext(), "t");
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn(RawJSON{}).Content.at(0).Text, "two");
}

TEST(Registration, PanelKeyAndCloseHandlersFromSeparateCallsBothStay) {
  PipedHandle h;
  std::string seen;
  h.ext().OnPanelKey("p", [&](const std::string& key, const std::string&) { seen += key; });
  // A null handler means "leave this one as it is", so this call adds the close handler without
  // erasing the key handler stored just before.
  h.ext().OnPanelKey("p", nullptr, [&] { seen += "closed"; });

  PanelKeyHandler key = ExtensionPeer::panelKey(h.ext(), "p");
  PanelCloseHandler close = ExtensionPeer::panelClose(h.ext(), "p");
  ASSERT_TRUE(key);
  ASSERT_TRUE(close);
  key("up", "");
  close();
  EXPECT_EQ(seen, "upclosed");

  // A later key handler replaces the earlier one and leaves the close handler alone.
  h.ext().OnPanelKey("p", [&](const std::string&, const std::string&) { seen = "replaced"; });
  ExtensionPeer::panelKey(h.ext(), "p")("down", "");
  EXPECT_EQ(seen, "replaced");
  // The call above passed no close handler, so the one from the second call must still be there.
  EXPECT_TRUE(ExtensionPeer::panelClose(h.ext(), "p"));
  EXPECT_FALSE(ExtensionPeer::panelKey(h.ext(), "other"));
}

TEST(Registration, EventNameIsSubscribedOnceAndTheLaterHandlerServes) {
  PipedHandle h;
  std::string seen;
  h.ext().OnEvent("turn_end", [&](const Event&) { seen = "first"; });
  h.ext().OnEvent("agent_start", [&](const Event&) { seen = "other"; });
  h.ext().OnEvent("turn_end", [&](const Event&) { seen = "second"; });

  // Names keep the order of their first registration: the third call finds "turn_end" known, swaps
  // its handler and adds no name.
  EXPECT_EQ(ExtensionPeer::eventNames(h.ext()),
            (std::vector<std::string>{"turn_end", "agent_start"}));
  ExtensionPeer::event(h.ext(), "turn_end")(Event{});
  EXPECT_EQ(seen, "second");
}

struct InterceptCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table below can't capture anything.
  void (*registerOn)(Extension&);
  // The flag shared by the plain and rich tool call kinds; turn start and assistant message
  // registrations leave it false.
  bool wantOn;
  bool wantTool, wantRich, wantTurn, wantAssistant;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InterceptCase. Without it a failing row is printed as raw bytes.
void PrintTo(const InterceptCase& c, std::ostream* os) {
  *os << c.name;
}

class InterceptRegistration : public ::testing::TestWithParam<InterceptCase> {};

TEST_P(InterceptRegistration, StoresTheHandlerAndAnnouncesToolCallsOnlyForThoseKinds) {
  const InterceptCase& c = GetParam();
  PipedHandle h;
  c.registerOn(h.ext());
  const ExtensionPeer::Intercepts got = ExtensionPeer::intercepts(h.ext());
  EXPECT_EQ(got.on, c.wantOn);
  EXPECT_EQ(static_cast<bool>(got.tool), c.wantTool);
  EXPECT_EQ(static_cast<bool>(got.toolRich), c.wantRich);
  EXPECT_EQ(static_cast<bool>(got.turn), c.wantTurn);
  EXPECT_EQ(static_cast<bool>(got.assistant), c.wantAssistant);
}

// The last argument turns each row's name into a test name suffix, so row names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InterceptRegistration,
    ::testing::Values(
        InterceptCase{"Nothing", [](Extension&) {}, false, false, false, false, false},
        InterceptCase{"PlainToolCall",
                      [](Extension& e) {
                        e.InterceptToolCall(
                            [](const std::string&, const RawJSON&) { return InterceptVerdict{}; });
                      },
                      true, true, false, false, false},
        InterceptCase{"RichToolCall",
                      [](Extension& e) {
                        e.InterceptToolCallRich(
                            [](const std::string&, const RawJSON&) { return ToolCallDecision{}; });
                      },
                      true, false, true, false, false},
        InterceptCase{"TurnStart",
                      [](Extension& e) {
                        e.InterceptTurnStart([](std::int64_t) { return TurnStartDecision{}; });
                      },
                      false, false, false, true, false},
        InterceptCase{"AssistantMessage",
                      [](Extension& e) {
                        e.InterceptAssistantMessage(
                            [](const std::string&) { return AssistantMessageDecision{}; });
                      },
                      false, false, false, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Handle, StartsWithTheFourCapabilitiesAndEmptyHostInformation) {
  PipedHandle h;
  EXPECT_EQ(ExtensionPeer::caps(h.ext()),
            (std::vector<std::string>{"commands", "tools", "events", "panels"}));
  EXPECT_FALSE(ExtensionPeer::onRealStdout(h.ext()));
  const HostInfo host = h.ext().Host();
  EXPECT_EQ(host.ProtocolVersion, 0);
  EXPECT_EQ(host, HostInfo{});
}

TEST(Handle, HostIsNeverAMixtureOfTwoAcknowledgements) {
  PipedHandle h;
  // The two values differ in every field, so a copy mixing fields of both equals neither.
  const HostInfo a{1, "ka", "pa", "ma", "/a", "/a/ext", "/a/data"};
  const HostInfo b{2, "kb", "pb", "mb", "/b", "", ""};
  // Set before the writer starts; otherwise an early read could return the empty initial value and
  // be counted as a mixture.
  ExtensionPeer::setHost(h.ext(), a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) ExtensionPeer::setHost(h.ext(), i % 2 ? a : b);
  });
  int mixtures = 0;
  for (int i = 0; i < 20000; ++i) {
    const HostInfo got = h.ext().Host();
    // Counted rather than asserted here, so a failure gives one total instead of up to 20,000
    // messages.
    if (!(got == a || got == b)) ++mixtures;
  }
  // Must come before the join, since the writer loops until it sees this flag.
  stop = true;
  writer.join();
  EXPECT_EQ(mixtures, 0);
}

TEST(Logf, WritesOneLineWithTheNamePrefix) {
  PipedHandle h("todo-panel");
  h.ext().Logf("unknown frame type %q", "x");
  EXPECT_EQ(h.readErr(), "[todo-panel] unknown frame type \"x\"\n");
  EXPECT_EQ(h.readOut(), "");
}

TEST(Logf, NameHoldingAPercentIsWrittenAsItStands) {
  // The message's own verbs take the arguments, while the "%d" and "%v" in the name use up none
  // because the name is joined on after formatting.
  PipedHandle h("50%d %v ext");
  h.ext().Logf("event %s handler panicked: %v", "e", Error{"boom"});
  EXPECT_EQ(h.readErr(), "[50%d %v ext] event e handler panicked: boom\n");
}

TEST(Outbound, NotifyAndRenderPanelSendTheirFrames) {
  PipedHandle h;
  h.ext().Notify("error", "m");
  EXPECT_EQ(h.readOut(), "{\"type\":\"notify\",\"level\":\"error\",\"message\":\"m\"}\n");

  EXPECT_TRUE(h.ext().RenderPanel("todos-main", "T", {}, "").ok());
  // The empty lines and footer are left out of the frame instead of being sent as empty values.
  EXPECT_EQ(h.readOut(),
            "{\"type\":\"panel_render\",\"panel_id\":\"todos-main\",\"title\":\"T\"}\n");

  // The line break inside the second line must be escaped, because a raw one would split the frame
  // in two. The expected text is a raw string, so its \n is a backslash and a letter, and the real
  // line end is added separately.
  EXPECT_TRUE(h.ext().RenderPanel("p", "", {"a<b", "c\nd"}, "f").ok());
  EXPECT_EQ(h.readOut(),
            R"({"type":"panel_render","panel_id":"p","lines":["a\u003cb","c\nd"],"footer":"f"})"
            "\n");
}

TEST(Outbound, ClosePanelSendsNothing) {
  PipedHandle h;
  h.ext().ClosePanel("todos-main");
  EXPECT_EQ(h.readOut(), "");
}

}  // namespace
}  // namespace kivext
