// Intercept requests through Run: every decision rule, and the bare response when nothing
// takes the request.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <kivext/extension.hpp>
#include <kivext/testing.hpp>

#include "run_test_util.hpp"

namespace kivext::runtest {
namespace {

using testing::InterceptRequest;

// Checks the wire form of intercept decisions, one table row at a time. A row's setup registers
// handlers that return fixed or computed decisions, the test sends the row's request, and the
// reply line must match byte for byte. The row gives only the part after the id, so an empty
// fields string means the bare response, which allows the request. The helper functions below
// build the setups and requests that the rows share.
struct InterceptCase {
  const char* name;
  std::function<void(Extension&)> setup;
  InterceptRequest request;     // sent with id "1"
  std::string fields;           // the response after its type and id, e.g. ,"block":true
  std::string diagnostic = "";  // the one line on stderr, if any
};

// Must stay in this namespace for GoogleTest to find it; it keeps failure output to the row's name
// instead of a dump of the whole struct.
void PrintTo(const InterceptCase& c, std::ostream* os) {
  *os << c.name;
}

class Intercepts : public ::testing::TestWithParam<InterceptCase> {};

TEST_P(Intercepts, AnswerWithTheDecision) {
  auto ext = makeDemo();
  GetParam().setup(ext->handle());
  startPastReady(*ext);
  // GetParam returns a const reference, so the request is copied before its id is filled in; that
  // is why the rows leave the id empty.
  InterceptRequest req = GetParam().request;
  req.ID = "1";
  ASSERT_TRUE(ext->SendIntercept(req).ok());
  // Comparing the whole line also catches a field that should have been left out. With fields
  // ,"reason":"fine" the expected line ends in "id":"1","reason":"fine"}.
  EXPECT_EQ(nextLine(*ext),
            R"({"type":"event_intercept_response","id":"1")" + GetParam().fields + "}");
  EXPECT_TRUE(ext->ReadAvailable(50ms).empty()) << "exactly one response";
  // Rows without a diagnostic skip this read, and the check after it proves that stderr stayed
  // silent.
  if (!GetParam().diagnostic.empty()) {
    auto line = ext->ReadDiagnostic();
    // Stops here on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(line.ok()) << line.error().message;
    EXPECT_EQ(*line, GetParam().diagnostic);
  }
  EXPECT_FALSE(ext->ReadDiagnostic(10ms).ok());
  expectCleanEnd(*ext);
}

// What registering both tool-call intercepts says on stderr.
const char* const kBothIntercepts =
    "[demo] both tool_call intercept handlers are registered: the rich one answers, the plain "
    "one is unused";

// Handlers that give fixed decisions.
std::function<void(Extension&)> rich(ToolCallDecision d) {
  // The decision is captured by value at both levels: the setup runs after this helper has
  // returned, and the handler in turn outlives the setup call. The decision holds block, reason
  // and modified arguments, in that order.
  return [d](Extension& e) {
    e.InterceptToolCallRich([d](const std::string&, const RawJSON&) { return d; });
  };
}
std::function<void(Extension&)> plain(InterceptVerdict v) {
  // The first member of a verdict means allow, the reverse of the block flag that opens the other
  // decisions: {true, "fine"} here sends no block field, while a leading true in rich or assistant
  // blocks.
  return [v](Extension& e) {
    e.InterceptToolCall([v](const std::string&, const RawJSON&) { return v; });
  };
}
std::function<void(Extension&)> assistant(AssistantMessageDecision d) {
  // The decision holds block, reason and replacement text. A replacement is sent only if the
  // message is not blocked and the text is neither empty nor equal to the original.
  return [d](Extension& e) { e.InterceptAssistantMessage([d](const std::string&) { return d; }); };
}
// Any handler called from here would throw, and the reply would then block with an "intercept
// panic" reason. A bare response therefore proves that no handler ran for the event name.
void everyHandlerRefuses(Extension& e) {
  // The generic parameter pack lets this lambda accept whatever arguments the plain handler is
  // given, as it uses none of them.
  auto refuse = [](auto&&...) -> InterceptVerdict { throw std::runtime_error("called"); };
  e.InterceptToolCall(refuse);
  e.InterceptToolCallRich([](const std::string&, const RawJSON&) -> ToolCallDecision {
    throw std::runtime_error("called");
  });
  e.InterceptTurnStart(
      [](std::int64_t) -> TurnStartDecision { throw std::runtime_error("called"); });
  e.InterceptAssistantMessage(
      [](const std::string&) -> AssistantMessageDecision { throw std::runtime_error("called"); });
}

// The values are positional and must follow the member order of InterceptRequest: id, event, call
// id, tool name, arguments, step, text.
InterceptRequest toolCall() {
  return {"", "tool_call", "call-9", "bash", RawJSON("{\"cmd\":\"ls\"}"), 0, ""};
}
InterceptRequest turnStart(std::int64_t step) {
  return {"", "turn_start", "", "", RawJSON(), step, ""};
}
InterceptRequest message(std::string text) {
  return {"", "assistant_message", "", "", RawJSON(), 0, std::move(text)};
}

// The rows on modified arguments show that a valid value is sent in compact form, while an invalid
// one is dropped with a diagnostic and the decision still stands. The offset there counts bytes:
// {"cmd": is 7 bytes long, so its missing value is reported at 7.
INSTANTIATE_TEST_SUITE_P(
    Run, Intercepts,
    ::testing::Values(
        // Nothing takes the request: the bare response allows it.
        InterceptCase{"ToolCallWithoutHandler", [](Extension&) {}, toolCall(), ""},
        InterceptCase{"TurnStartWithoutHandler", [](Extension&) {}, turnStart(2), ""},
        InterceptCase{"AssistantMessageWithoutHandler", [](Extension&) {}, message("hi"), ""},
        InterceptCase{"UnknownEventName",
                      everyHandlerRefuses,
                      {"", "tool_end", "", "bash", RawJSON(), 1, "x"},
                      "",
                      kBothIntercepts},
        InterceptCase{"EventNameComparedByteForByte",
                      everyHandlerRefuses,
                      {"", "Tool_call", "", "bash", RawJSON(), 0, ""},
                      "",
                      kBothIntercepts},
        // The rich tool-call handler.
        InterceptCase{"RichSeesNameAndArgs",
                      [](Extension& e) {
                        // Echoes both inputs through the reason, so the reply shows what the
                        // handler received; the quotes of the arguments come back escaped because
                        // the reason is a JSON string.
                        e.InterceptToolCallRich([](const std::string& n, const RawJSON& a) {
                          return ToolCallDecision{false, n + " " + a.bytes(), RawJSON()};
                        });
                      },
                      toolCall(), R"(,"reason":"bash {\"cmd\":\"ls\"}")"},
        InterceptCase{"RichAllowsWithModifiedArgs",
                      rich({false, "rewritten", RawJSON("{ \"cmd\" : \"ls -l\" }")}), toolCall(),
                      R"(,"reason":"rewritten","modified_args":{"cmd":"ls -l"})"},
        InterceptCase{"RichInvalidModifiedArgsDroppedReasonKept",
                      rich({false, "kept", RawJSON("{\"cmd\":")}), toolCall(),
                      R"(,"reason":"kept")",
                      "[demo] tool-call intercept for \"bash\": modified arguments are not one "
                      "JSON value, sent without them: unexpected end of input at offset 7"},
        InterceptCase{
            "RichTwoValuesAsModifiedArgsDropped", rich({false, "", RawJSON("1 2")}), toolCall(), "",
            "[demo] tool-call intercept for \"bash\": modified arguments are not one "
            "JSON value, sent without them: at offset 2: expected end of input, found '2'"},
        InterceptCase{"RichBlockDropsModifiedArgs", rich({true, "no", RawJSON("{\"cmd\":\"rm\"}")}),
                      toolCall(), R"(,"block":true,"reason":"no")"},
        InterceptCase{"RichAllowsWithNothing", rich({}), toolCall(), ""},
        InterceptCase{"RichBeforePlain",
                      [](Extension& e) {
                        e.InterceptToolCall(
                            [](const std::string&, const RawJSON&) -> InterceptVerdict {
                              // Were the plain handler called, this text would appear in the
                              // reply's reason and the comparison would fail.
                              throw std::runtime_error("plain called");
                            });
                        // Calls the setup that rich returns at once, so the rich handler is
                        // registered second and still takes the request.
                        rich({true, "rich", RawJSON()})(e);
                      },
                      toolCall(), R"(,"block":true,"reason":"rich")", kBothIntercepts},
        // The plain tool-call handler.
        InterceptCase{"PlainAllowsWithReason", plain({true, "fine"}), toolCall(),
                      R"(,"reason":"fine")"},
        InterceptCase{"PlainDenies", plain({false, "no"}), toolCall(),
                      R"(,"block":true,"reason":"no")"},
        InterceptCase{"PlainDeniesWithoutReason", plain({false, ""}), toolCall(),
                      R"(,"block":true)"},
        // Turn start.
        InterceptCase{"TurnStartSeesStep",
                      [](Extension& e) {
                        // Step 3 is above 2, so the reply blocks with "step 3"; this shows that
                        // the number reached the handler intact.
                        e.InterceptTurnStart([](std::int64_t step) {
                          return TurnStartDecision{step > 2, Format("step %d", step)};
                        });
                      },
                      turnStart(3), R"(,"block":true,"reason":"step 3")"},
        InterceptCase{"TurnStartAllowsWithReason",
                      [](Extension& e) {
                        e.InterceptTurnStart([](std::int64_t) {
                          return TurnStartDecision{false, "go"};
                        });
                      },
                      turnStart(1), R"(,"reason":"go")"},
        // Assistant messages.
        InterceptCase{"AssistantReplacesText", assistant({false, "tidied", "bye"}), message("hi"),
                      R"(,"reason":"tidied","replace_text":"bye")"},
        InterceptCase{"AssistantSameTextNotReplaced", assistant({false, "", "hi"}), message("hi"),
                      ""},
        InterceptCase{"AssistantBlockDropsReplacement", assistant({true, "bad", "bye"}),
                      message("hi"), R"(,"block":true,"reason":"bad")"},
        InterceptCase{"AssistantEmptyReplacementNotSent", assistant({false, "ok", ""}),
                      message("hi"), R"(,"reason":"ok")"},
        InterceptCase{"AssistantSeesText",
                      [](Extension& e) {
                        // The handler turns a<b into a<b!, which differs from the original and so
                        // is sent. The writer escapes the less-than sign, and the raw literal
                        // below expects that escape as six plain characters.
                        e.InterceptAssistantMessage([](const std::string& text) {
                          return AssistantMessageDecision{false, "", text + "!"};
                        });
                      },
                      message("a<b"), R"(,"replace_text":"a\u003cb!")"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kivext::runtest
