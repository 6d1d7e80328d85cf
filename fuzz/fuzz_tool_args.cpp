// Calls the todo_manage tool with the input as its arguments, after a first byte that picks the
// panel's mode and the cursor, on a fixed list of four todos. Whatever the bytes:
//   - the result is one text block that encodes as a tool_result frame;
//   - arguments that do not decode give "invalid args: ..."; otherwise the text is the one the
//     action's checks call for, and a failed or read-only call changes nothing, writes nothing
//     and renders nothing;
//   - a change gives "ok", saves a file that decodes to the list in memory, renders the panel's
//     current view in browse mode only, and leaves the typing in edit mode as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/raw_json.hpp>

#include "app.hpp"
#include "extproto/extproto.hpp"
#include "extproto/records.hpp"
#include "store.hpp"
#include "store_file.hpp"
#include "text_ops.hpp"
#include "todo_fuzz_support.hpp"
#include "tool.hpp"
#include "tool_args.hpp"
#include "view.hpp"

namespace {

using fuzzsupport::check;
using fuzzsupport::fail;

// The list every call starts from: two todos match "buy milk", so the first must be chosen, and
// one needs Unicode lower-casing and trimming to match.
todo::store baseline() {
  todo::store st;
  st.Items = std::vector<todo::todoItem>{{"Build something fun", false},
                                         {"Buy milk", true},
                                         {"\u2003\u00C9cole \u00DC", false},
                                         {"buy MILK ", false}};
  return st;
}

// The panel's modes a call may meet; kEdit types a new text for the todo at index 2.
struct Mode {
  todo::panelMode mode;
  const char* edit;
  std::int64_t target;
};
constexpr Mode kModes[] = {{todo::panelMode::kBrowse, "", -1},
                           {todo::panelMode::kAdd, "new", -1},
                           {todo::panelMode::kEdit, "typed", 2}};

std::string listing(const todo::store& st) {
  if (st.size() == 0) return "No todos.";
  std::string out;
  for (const todo::todoItem& item : *st.Items) {
    if (!out.empty()) out += "\n";
    out += item.Done ? "[x] " : "[ ] ";
    out += item.Text;
  }
  return out;
}

std::string renderLineLocked(const todo::app& a) {
  auto line = extproto::Encode(extproto::PanelRenderFromExt{
      "panel_render", todo::kPanelID, todo::title(a), todo::renderLines(a), todo::footer(a)});
  if (!line.ok()) fail("the panel's view does not encode", line.error().message);
  line->pop_back();
  return *line;
}

// Returns whether text is one of the errors with which the action's checks refuse a call.
bool isCheckFailure(const todo::toolArgs& args, const std::string& text) {
  const std::string notFound = "todo not found: " + args.Title;
  if (args.Action == "add") return text == "title is required for add";
  if (args.Action == "complete" || args.Action == "remove") return text == notFound;
  if (args.Action == "edit") return text == notFound || text == "new_title is required for edit";
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = fuzzsupport::processScratch() + "/tool";
  static fuzzsupport::LiveExtension& live = fuzzsupport::liveExtension(dir);
  static const bool loaded = todo::ensureLoaded(*live.app).ok();
  check(loaded, "the list does not load in the scratch directory");
  todo::app& a = *live.app;

  const std::uint8_t pick = size > 0 ? data[0] : 0;
  const Mode mode = kModes[pick % 3];
  const kivext::RawJSON args(
      size > 0 ? std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1) : "");
  todo::store before = baseline();
  before.Cursor = pick / 3 % 4;
  std::string fileBefore;
  {
    std::lock_guard<std::mutex> lock(a.mu);
    a.st = before;
    a.mode = mode.mode;
    a.edit = mode.edit;
    a.editTarget = mode.target;
    check(fuzzsupport::readFile(a.path, fileBefore), "todos.json is missing", a.path);
  }

  const kivext::ToolResult result = kivext::WholeResult(todo::handleTool(a, args));
  const auto frames = fuzzsupport::framesUntilMarker(*live.ext);

  check(result.Content.size() == 1 && result.Content[0].Type == "text" &&
            result.Content[0].MimeType.empty() && result.Content[0].Data.empty(),
        "the result is not one text block");
  const std::string& text = result.Content[0].Text;
  auto frame = extproto::Encode(extproto::ToolResultFromExt{
      "tool_result", "1", std::vector<extproto::ContentBlock>{{"text", text, "", ""}},
      result.IsError});
  check(frame.ok() && frame->find('\n') == frame->size() - 1,
        "the result does not encode as one frame");

  std::lock_guard<std::mutex> lock(a.mu);
  check(a.mode == mode.mode && a.edit == mode.edit, "the tool changed the panel's typing");
  std::string fileAfter;
  check(fuzzsupport::readFile(a.path, fileAfter), "todos.json is gone", a.path);
  const auto unchanged = [&](std::string_view why) {
    check(a.st == before, why, "the list changed");
    check(a.editTarget == mode.target, why, "the edit target moved");
    check(fileAfter == fileBefore, why, "todos.json was written");
    check(frames.empty(), why, frames.empty() ? "" : frames.front().line);
  };

  auto decoded = todo::decodeToolArgs(args);
  if (!decoded.ok()) {
    check(result.IsError && text.rfind("invalid args: ", 0) == 0,
          "arguments that do not decode were not refused", text);
    unchanged("refused arguments");
    return 0;
  }
  const std::string& action = decoded->Action;
  if (action == "list") {
    check(!result.IsError && text == listing(before), "wrong listing", text);
    unchanged("list");
    return 0;
  }
  if (action != "add" && action != "complete" && action != "edit" && action != "remove") {
    const std::string want =
        action.empty() ? "action is required" : "unsupported action: " + action;
    check(result.IsError && text == want, "wrong answer to an unknown action", text);
    unchanged("unknown action");
    return 0;
  }
  if (result.IsError) {
    check(isCheckFailure(*decoded, text), "unexpected error result", text);
    unchanged("a failed check");
    return 0;
  }

  check(text == "ok", "a change was not answered ok", text);
  const std::size_t n = a.st.size();
  const std::size_t want = action == "add"      ? before.size() + 1
                           : action == "remove" ? before.size() - 1
                                                : before.size();
  check(n == want, "the change left the wrong number of todos", todo::encodeStore(a.st));
  const auto last = static_cast<std::int64_t>(n) - 1;
  check(n == 0 ? a.st.Cursor == 0 : a.st.Cursor >= 0 && a.st.Cursor <= last,
        "the cursor is off the list", todo::encodeStore(a.st));
  // Where each change leaves the cursor, and what it leaves there.
  const todo::todoItem* atCursor =
      n == 0 ? nullptr : &a.st.Items->at(static_cast<std::size_t>(a.st.Cursor));
  bool placed = true;
  if (action == "add") {
    placed =
        a.st.Cursor == last && atCursor->Text == todo::trimSpace(decoded->Title) && !atCursor->Done;
  } else if (action == "complete") {
    placed = atCursor->Done;
  } else if (action == "edit") {
    placed = atCursor->Text == todo::trimSpace(decoded->NewTitle);
  } else {
    placed = a.st.Cursor == std::max<std::int64_t>(0, std::min(before.Cursor, last));
  }
  check(placed, "the change left the cursor elsewhere", todo::encodeStore(a.st));
  check(fuzzsupport::decodeSaved(a.path) == a.st, "todos.json differs from the list in memory",
        fileAfter);
  if (mode.target >= 0) {
    check(a.editTarget >= -1 && a.editTarget < static_cast<std::int64_t>(n),
          "the edit target is off the list");
    if (a.editTarget < 0) {
      check(action == "remove", "the edit target was lost without a remove");
    } else if (action != "edit") {
      check(a.st.Items->at(static_cast<std::size_t>(a.editTarget)).Text ==
                before.Items->at(static_cast<std::size_t>(mode.target)).Text,
            "the edit target no longer points at the todo being edited");
    }
  }
  if (mode.mode == todo::panelMode::kBrowse) {
    check(frames.size() == 1 && frames[0].line == renderLineLocked(a),
          "a change in browse mode did not render the current view",
          frames.empty() ? "" : frames[0].line);
  } else {
    check(frames.empty(), "a change while typing rendered the panel",
          frames.empty() ? "" : frames.front().line);
  }
  return 0;
}
