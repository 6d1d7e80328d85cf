// What MCP's richer registrations and replies do under the host: the start-up is byte for
// byte that of the plain registration, blocks the host cannot carry go as their text, prompt
// messages become the prompt's text, and named arguments are filled from the command's text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kivext/kivext.hpp>
#include <kivext/testing.hpp>

namespace kivext {
namespace {

using testing::InProcessExtension;

// Runs setup on the handle before Start, so what it registers is already there when the start-up
// frames are built. The checks are EXPECT and not ASSERT because gtest's ASSERT macros need a
// function returning void; a failed Create is therefore recorded as a test failure and handed back
// as null.
std::unique_ptr<InProcessExtension> started(const std::function<void(Extension&)>& setup) {
  auto made = InProcessExtension::Create("demo", "1.0");
  EXPECT_TRUE(made.ok()) << made.error().message;
  if (!made.ok()) return nullptr;
  setup((*made)->handle());
  (*made)->Start();
  // The pointer sits inside the Result, so it has to be moved out explicitly; returning it as it
  // stands would ask for a copy that unique_ptr does not have.
  return std::move(*made);
}

// Gives the raw line of each handshake frame, unparsed, so that a comparison sees key order and
// spacing too. A failed start or handshake yields an empty list.
std::vector<std::string> startUp(const std::function<void(Extension&)>& setup) {
  auto ext = started(setup);
  if (!ext) return {};
  auto frames = ext->Handshake();
  EXPECT_TRUE(frames.ok()) << frames.error().message;
  std::vector<std::string> lines;
  if (frames.ok()) {
    for (const auto& f : *frames) lines.push_back(f.line);
  }
  return lines;
}

struct Args {
  std::string text;
};
// The plain and the rich typed registrations share this table, so a difference between their
// start-ups can only come from what the case adds.
constexpr auto kArgsFields = json::Fields(json::Field("text", &Args::text).Required());
struct Out {
  std::int64_t n = 0;
};
constexpr auto kOutFields = json::Fields(json::Field("n", &Out::n));

const RawJSON kSchema(R"({"type":"object"})");
const ToolOptions kOptions{
    .Title = "T",
    .Annotations = {
        .ReadOnly = true, .Destructive = false, .Idempotent = true, .OpenWorld = false}};

// Serves the cases that compare start-ups alone; no call is sent to it.
ToolResult none(const RawJSON&) {
  return TextResult("x");
}

// Each case starts two separate extensions, alike but for the richer registration, and compares
// their lines. They match because Run builds a tool's frame from its name, description and schema
// alone, and a command's from its name and description; the rest is copied for MCP mode only.
TEST(RichRegistrationsUnderTheHost, LeaveTheStartUpByteForByte) {
  const struct {
    const char* name;
    std::function<void(Extension&)> plain, rich;
  } cases[] = {
      {"a tool's title and annotations", [](Extension& e) { e.Tool("t", "d", kSchema, none); },
       [](Extension& e) { e.Tool("t", "d", kOptions, kSchema, none); }},
      {"a typed tool's options",
       [](Extension& e) {
         e.Tool<Args>("t", "d", kArgsFields, [](const Args&) { return TextResult("x"); });
       },
       [](Extension& e) {
         e.Tool<Args>("t", "d", kOptions, kArgsFields, [](const Args&) { return TextResult("x"); });
       }},
      {"a result type",
       [](Extension& e) {
         e.Tool<Args>("t", "d", kArgsFields, [](const Args&) { return TextResult("x"); });
       },
       [](Extension& e) {
         // The options are left empty here, so the result type is the one thing added to the plain
         // form.
         e.Tool<Args, Out>("t", "d", {}, kArgsFields, kOutFields,
                           [](const Args&) { return Out{}; });
       }},
      {"declared arguments",
       [](Extension& e) { e.Command("c", "d", [](const std::string&) { return Noop(); }); },
       [](Extension& e) {
         // One required and one optional argument, so that neither kind shows up in the command's
         // frame.
         e.Command("c", "d", {{"a", "the a", true}, {"b", "", false}},
                   [](const PromptArgs&) { return Noop(); });
       }},
      {"declared arguments, none",
       [](Extension& e) { e.Command("c", "d", [](const std::string&) { return Noop(); }); },
       [](Extension& e) { e.Command("c", "d", {}, [](const PromptArgs&) { return Noop(); }); }},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> plain = startUp(c.plain);
    // Two failed start-ups would both be empty and so compare equal; this keeps such a case from
    // passing.
    EXPECT_FALSE(plain.empty()) << c.name;
    EXPECT_EQ(startUp(c.rich), plain) << c.name;
  }
}

// Each handler returns its table entry unchanged, and the whole reply line is compared, so a
// member that slipped into the frame would fail the case as surely as a missing one.
TEST(RichRepliesUnderTheHost, GoAsTheFramesTheHostKnows) {
  const struct {
    const char* name;
    ToolResult result;
    std::string line;
  } cases[] = {
      {"an embedded text resource",
       [] {
         // The lambda is called on the spot, which lets a table entry be built with several
         // statements.
         ToolResult r;
         r.Content = {EmbeddedTextResource("test://a", "text/plain", "body")};
         return r;
       }(),
       R"({"type":"tool_result","id":"1","content":[{"type":"text","text":"[resource test://a]\nbody"}]})"},
      {"an embedded binary resource",
       [] {
         ToolResult r;
         // The type is shown in parentheses only when there is one: "(image/png)" for the first,
         // nothing for the second. The data "AAAA" is not sent in either case.
         r.Content = {EmbeddedBlobResource("test://b", "image/png", "AAAA"),
                      EmbeddedBlobResource("test://c", "", "AAAA")};
         return r;
       }(),
       R"({"type":"tool_result","id":"1","content":[{"type":"text","text":"[resource test://b (image/png), binary]"},{"type":"text","text":"[resource test://c, binary]"}]})"},
      {"resource links",
       [] {
         ToolResult r;
         // The title is preferred to the name, and the description follows a colon: "The L: what l
         // is". With neither, the second link falls back to its name, "m". The MIME type does not
         // appear.
         r.Content = {ResourceLink("test://l", "l", "The L", "what l is", "text/plain"),
                      ResourceLink("test://m", "m")};
         return r;
       }(),
       R"({"type":"tool_result","id":"1","content":[{"type":"text","text":"[resource link test://l] The L: what l is"},{"type":"text","text":"[resource link test://m] m"}]})"},
      {"an image, as it always went",
       [] {
         ToolResult r;
         r.Content = {ImageBlock("AA", "image/png")};
         return r;
       }(),
       R"({"type":"tool_result","id":"1","content":[{"type":"image","mime_type":"image/png","data":"AA"}]})"},
      {"a text block with resource members, which only MCP has",
       [] {
         ToolContent c = TextBlock("t");
         c.URI = "test://x";
         c.Name = "n";
         c.Blob = "AA";
         ToolResult r;
         r.Content = {c};
         return r;
       }(),
       R"({"type":"tool_result","id":"1","content":[{"type":"text","text":"t"}]})"},
      {"structured content",
       [] {
         ToolResult r = TextResult(R"({"n":1})");
         // The text already carries the same JSON, so the host loses nothing when this member is
         // left out.
         r.StructuredContent = RawJSON(R"({"n":1})");
         return r;
       }(),
       R"({"type":"tool_result","id":"1","content":[{"type":"text","text":"{\"n\":1}"}]})"},
  };
  for (const auto& c : cases) {
    // The handler keeps a reference to the table entry, which outlives the extension made anew in
    // each round.
    auto ext = started(
        [&](Extension& e) { e.Tool("t", "", kSchema, [&c](const RawJSON&) { return c.result; }); });
    ASSERT_TRUE(ext->Handshake().ok()) << c.name;
    ASSERT_TRUE(ext->SendToolCall("1", "t", RawJSON("{}")).ok()) << c.name;
    auto f = ext->ReadFrameOf("tool_result", "1");
    ASSERT_TRUE(f.ok()) << c.name;
    EXPECT_EQ(f->line, c.line) << c.name;
  }
}

TEST(RichRepliesUnderTheHost, AStructuredToolSendsItsTextAlone) {
  auto ext = started([](Extension& e) {
    // Returning Result<Out> lets one handler show both outcomes: a value becomes its JSON as text,
    // an Error becomes its message with is_error set.
    e.Tool<Args, Out>("t", "", {}, kArgsFields, kOutFields, [](const Args& a) -> Result<Out> {
      if (a.text.empty()) return Error{"no text"};
      // "abc" has three characters, hence the {"n":3} expected below.
      return Out{static_cast<std::int64_t>(a.text.size())};
    });
  });
  ASSERT_TRUE(ext->Handshake().ok());
  ASSERT_TRUE(ext->SendToolCall("1", "t", RawJSON(R"({"text":"abc"})")).ok());
  // Both calls are sent before a reply is read; the replies are then picked by id, so the order in
  // which they finish does not matter.
  ASSERT_TRUE(ext->SendToolCall("2", "t", RawJSON(R"({"text":""})")).ok());
  auto ok = ext->ReadFrameOf("tool_result", "1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->line,
            R"({"type":"tool_result","id":"1","content":[{"type":"text","text":"{\"n\":3}"}]})");
  auto failed = ext->ReadFrameOf("tool_result", "2");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(
      failed->line,
      R"({"type":"tool_result","id":"2","content":[{"type":"text","text":"no text"}],"is_error":true})");
}

// In the first case three messages become "[image image/png]", the plain text, and the resource's
// heading with its body, joined by blank lines. Who spoke each message is not kept.
TEST(RichRepliesUnderTheHost, PromptMessagesBecomeThePromptsText) {
  const struct {
    const char* name;
    Response reply;
    std::string line;
  } cases[] = {
      {"their text forms, a blank line apart",
       Messages({UserMessage(ImageBlock("AA", "image/png")),
                 AssistantMessage(TextBlock("Describe it.")),
                 UserMessage(EmbeddedTextResource("test://r", "", "r"))}),
       R"({"type":"command_response","id":"1","action":"prompt","prompt":"[image image/png]\n\nDescribe it.\n\n[resource test://r]\nr"})"},
      {"a prompt's own text stands",
       [] {
         Response r = Prompt("mine");
         // The messages are neither appended nor put in place of the text: "mine" goes out alone.
         r.Messages = {UserMessage(TextBlock("theirs"))};
         return r;
       }(),
       R"({"type":"command_response","id":"1","action":"prompt","prompt":"mine"})"},
  };
  for (const auto& c : cases) {
    auto ext = started(
        [&](Extension& e) { e.Command("c", "", [&c](const std::string&) { return c.reply; }); });
    ASSERT_TRUE(ext->Handshake().ok()) << c.name;
    ASSERT_TRUE(ext->SendCommand("1", "c", "").ok()) << c.name;
    auto f = ext->ReadFrameOf("command_response", "1");
    ASSERT_TRUE(f.ok()) << c.name;
    EXPECT_EQ(f->line, c.line) << c.name;
  }
}

TEST(RichRepliesUnderTheHost, DeclaredArgumentsAreFilledFromTheCommandsText) {
  const struct {
    const char* name;
    std::string text;
    std::string want;  // the reply's display, or its error
    // Selects which member of the reply is compared with want.
    bool error;
  } cases[] = {
      {"both", "src/a.cpp error handling", "path=src/a.cpp focus=error handling", false},
      {"the optional one left out", "  src/a.cpp  ", "path=src/a.cpp focus?=0", false},
      {"the required one missing", "", R"(missing required argument "path")", true},
      {"spaces alone", " \t\n", R"(missing required argument "path")", true},
  };
  for (const auto& c : cases) {
    auto ext = started([](Extension& e) {
      // The last member of each declaration says whether the argument is required: path is, focus
      // is not.
      e.Command("review", "", {{"path", "", true}, {"focus", "", false}}, [](const PromptArgs& a) {
        // Has tells an argument left out from one given, so "focus?=0" proves that trailing blanks
        // did not become a focus.
        return Display("path=" + a.Get("path") +
                       (a.Has("focus") ? " focus=" + a.Get("focus") : std::string(" focus?=0")));
      });
    });
    ASSERT_TRUE(ext->Handshake().ok()) << c.name;
    ASSERT_TRUE(ext->SendCommand("1", "review", c.text).ok()) << c.name;
    auto f = ext->ReadFrameOf("command_response", "1");
    ASSERT_TRUE(f.ok()) << c.name;
    EXPECT_EQ(f->Text(c.error ? "error" : "display"), c.want) << c.name << ": " << f->line;
  }
}

TEST(RichRepliesUnderTheHost, MCPModesPromptFrameIsUnknownToTheHostsRuntime) {
  // Atomic because the handler may run on another thread, and declared before the extension so
  // that it outlives the handler's reference to it.
  std::atomic<bool> called{false};
  auto ext = started([&called](Extension& e) {
    e.Command("c", "", {}, [&called](const PromptArgs&) {
      called = true;
      return Noop();
    });
  });
  ASSERT_TRUE(ext->Handshake().ok());
  // Written as a raw line, since this frame belongs to MCP mode and the extension here speaks the
  // host's protocol.
  ASSERT_TRUE(ext->SendLine(R"({"type":"mcp_prompt_get","id":"1","name":"c"})").ok());
  // Waiting for the note shows that the frame has been dealt with, so the check of called below
  // does not simply run too early.
  auto note = ext->ReadDiagnostic();
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(*note, R"([demo] unknown frame type "mcp_prompt_get")");
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kivext
