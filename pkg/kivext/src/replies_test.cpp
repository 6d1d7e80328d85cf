// How command and tool replies, built with the reply constructors, become frames.
#include <kivext/replies.hpp>

#include <gtest/gtest.h>

#include <string>

#include "extension_peer.hpp"
#include "piped_handle.hpp"

namespace kivext {
namespace {

using detail::ExtensionPeer;
using detail::PipedHandle;

// Checks the exact bytes that replies turn into on the wire. Two table-driven suites, one for
// command replies and one for tool results, pass a reply and a request id to the extension through
// ExtensionPeer and read back the line written to the pipe. A last test compares an Errorf reply
// as a record, without sending it.
struct RespondCase {
  const char* name;
  Response reply;
  std::string want;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
// messages instead of a dump of the struct.
void PrintTo(const RespondCase& c, std::ostream* os) {
  *os << c.name;
}

class Respond : public ::testing::TestWithParam<RespondCase> {};

TEST_P(Respond, SendsExactlyThisLine) {
  PipedHandle h;
  ExtensionPeer::respond(h.ext(), "7", GetParam().reply);
  // The newline ends the frame. Comparing the whole line also pins the key order and shows that
  // empty fields are left out.
  EXPECT_EQ(h.readOut(), GetParam().want + "\n");
}

// Fills all the texts at once, which no single constructor does, so that one row can check where
// each key stands in the frame.
Response allTexts() {
  Response r = OpenPanel("p", "T", {"a", "b"}, "f");
  // A name outside the built-in actions shows that the action is sent as given.
  r.Action = "custom";
  r.Prompt = "pr";
  r.Insert = "in";
  r.Display = "di";
  r.Error = "er";
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Respond,
    ::testing::Values(
        RespondCase{"AllEmptyIsNoop", Response{},
                    R"({"type":"command_response","id":"7","action":"noop"})"},
        RespondCase{"OpenPanelWithoutLines", OpenPanel("p", "T", {}, ""),
                    R"({"type":"command_response","id":"7","action":"open_panel",)"
                    R"("open_panel":{"id":"p","title":"T"}})"},
        RespondCase{"OpenPanelWithLinesAndFooter", OpenPanel("todos-main", "", {"a", "b"}, "f"),
                    R"({"type":"command_response","id":"7","action":"open_panel",)"
                    R"("open_panel":{"id":"todos-main","lines":["a","b"],"footer":"f"}})"},
        RespondCase{"OtherActionPassedUnchanged", Response{"insert", "", "text", "", {}, ""},
                    R"({"type":"command_response","id":"7","action":"insert","insert":"text"})"},
        RespondCase{"PromptReply", Prompt("summarise a<b"),
                    R"({"type":"command_response","id":"7","action":"prompt",)"
                    R"("prompt":"summarise a\u003cb"})"},
        RespondCase{"InsertReply", Insert("git status"),
                    R"({"type":"command_response","id":"7","action":"insert",)"
                    R"("insert":"git status"})"},
        RespondCase{"DisplayReply", Display("line one\nline two"),
                    R"({"type":"command_response","id":"7","action":"display",)"
                    R"("display":"line one\nline two"})"},
        RespondCase{"DisplayOfNothingKeepsItsAction", Display(""),
                    R"({"type":"command_response","id":"7","action":"display"})"},
        RespondCase{"NoopReply", Noop(), R"({"type":"command_response","id":"7","action":"noop"})"},
        RespondCase{"ErrorfReply", Errorf("no handler for /%s", "todo"),
                    R"({"type":"command_response","id":"7","action":"noop",)"
                    R"("error":"no handler for /todo"})"},
        RespondCase{"EveryFieldInRecordOrder", allTexts(),
                    R"({"type":"command_response","id":"7","action":"custom","prompt":"pr",)"
                    R"("insert":"in","display":"di","open_panel":{"id":"p","title":"T",)"
                    R"("lines":["a","b"],"footer":"f"},"error":"er"})"}),
    [](const auto& row) { return std::string(row.param.name); });

struct RespondToolCase {
  const char* name;
  ToolResult result;
  std::string want;
};

void PrintTo(const RespondToolCase& c, std::ostream* os) {
  *os << c.name;
}

class RespondTool : public ::testing::TestWithParam<RespondToolCase> {};

// Works like the command suite, but through respondTool, whose frame has the type tool_result.
TEST_P(RespondTool, SendsExactlyThisLine) {
  PipedHandle h;
  ExtensionPeer::respondTool(h.ext(), "9", GetParam().result);
  EXPECT_EQ(h.readOut(), GetParam().want + "\n");
}

// Unlike other empty fields, content is sent even when it holds no blocks, as "[]", while is_error
// appears only when true. Within a block the empty fields are dropped: the image has no text key,
// and the text block has neither mime_type nor data.
INSTANTIATE_TEST_SUITE_P(
    Results, RespondTool,
    ::testing::Values(
        RespondToolCase{"EmptyHasEmptyContentList", ToolResult{},
                        R"({"type":"tool_result","id":"9","content":[]})"},
        RespondToolCase{"EmptyErrorStillHasContentList", ToolResult{{}, true},
                        R"({"type":"tool_result","id":"9","content":[],"is_error":true})"},
        RespondToolCase{"TextErrorResult", TextErrorResult("bad"),
                        R"({"type":"tool_result","id":"9","content":[{"type":"text",)"
                        R"("text":"bad"}],"is_error":true})"},
        RespondToolCase{"TextResult", TextResult("bad"),
                        R"({"type":"tool_result","id":"9","content":[{"type":"text",)"
                        R"("text":"bad"}]})"},
        RespondToolCase{"BlocksInOrderWithEveryField",
                        ToolResult{{Text("a"), ToolContent{"image", "", "image/png", "AAA"}}},
                        R"({"type":"tool_result","id":"9","content":[{"type":"text","text":"a"},)"
                        R"({"type":"image","mime_type":"image/png","data":"AAA"}]})"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Replies, ErrorfFormatsTheErrorTextIntoANoopReply) {
  const Response r = Errorf("load todos: %v", Error{"x"});
  Response want;
  want.Action = "noop";
  want.Error = "load todos: x";
  // Whole records are compared, so a stray prompt or panel would fail too.
  EXPECT_EQ(r, want);
}

}  // namespace
}  // namespace kivext
