#include "tool.hpp"

#include <kivext/replies.hpp>
#include <kivext/tool_text.hpp>

#include "text_ops.hpp"
#include "tool_actions.hpp"
#include "view.hpp"

namespace todo {
namespace {

using kivext::TextErrorResult;
using kivext::TextResult;
using kivext::ToolResult;

// Appends the listing to out (a ToolText, or a text for the list's resource); the caller holds
// the app lock.
template <class Out>
void appendListingLocked(const app& a, Out& out) {
  if (a.st.size() == 0) {
    out.Append("No todos.");
    return;
  }
  bool first = true;
  for (const todoItem& item : *a.st.Items) {
    const std::string_view mark = item.Done ? "\n[x] " : "\n[ ] ";
    out.Append(first ? mark.substr(1) : mark);
    out.Append(item.Text);
    first = false;
  }
}

// The listing goes into the result's frame as it is sent, under the app lock again, so a long
// list is never held whole as text beside its frame.
ToolResult listing(app& a) {
  return kivext::StreamedTextResult([&a](kivext::ToolText& out) {
    std::lock_guard<std::mutex> lock(a.mu);
    appendListingLocked(a, out);
  });
}

ToolResult notFound(const toolArgs& args) {
  return TextErrorResult("todo not found: " + args.Title);
}

// Applies a changing action; returns an error result, or nothing when the list changed.
std::optional<ToolResult> changeLocked(app& a, toolAction action, const toolArgs& args) {
  if (action == toolAction::kAdd) {
    const std::string_view text = trimSpace(args.Title);
    if (text.empty()) return TextErrorResult("title is required for add");
    auto& items = a.st.items();
    items.push_back(todoItem{std::string(text), false});
    a.st.Cursor = static_cast<std::int64_t>(items.size()) - 1;
    return std::nullopt;
  }
  const std::int64_t index = findByTitleLocked(a, args.Title);
  if (index < 0) return notFound(args);
  auto& items = a.st.items();
  const auto at = static_cast<std::size_t>(index);
  if (action == toolAction::kComplete) {
    items[at].Done = true;
    a.st.Cursor = index;
  } else if (action == toolAction::kEdit) {
    const std::string_view text = trimSpace(args.NewTitle);
    if (text.empty()) return TextErrorResult("new_title is required for edit");
    items[at].Text = std::string(text);
    a.st.Cursor = index;
  } else {  // kRemove; the cursor keeps its index and the save clamps it
    removeItemLocked(a, index);
  }
  return std::nullopt;
}

// A plain text as appendListingLocked appends to it.
struct textOut {
  std::string& text;
  void Append(std::string_view s) { text += s; }
};

}  // namespace

kivext::Result<kivext::ResourceContents> readListResource(app& a) {
  if (auto s = ensureLoaded(a); !s) return kivext::Error{"load todos: " + s.error().message};
  std::string text;
  textOut out{text};
  std::lock_guard<std::mutex> lock(a.mu);
  appendListingLocked(a, out);
  return kivext::TextContents(std::move(text));
}

std::int64_t findByTitleLocked(const app& a, std::string_view title) {
  if (!a.st.Items) return -1;
  const std::string needleLower = lowerCase(title);
  const std::string_view needle = trimSpace(needleLower);
  std::int64_t index = 0;
  for (const todoItem& item : *a.st.Items) {
    const std::string lower = lowerCase(item.Text);
    if (trimSpace(lower) == needle) return index;
    ++index;
  }
  return -1;
}

ToolResult handleTool(app& a, const kivext::RawJSON& args) {
  return handleTool(a, decodeToolArgs(args));
}

ToolResult handleTool(app& a, const kivext::Result<toolArgs>& decoded) {
  if (auto s = ensureLoaded(a); !s) return TextErrorResult("load todos: " + s.error().message);
  if (!decoded) return TextErrorResult("invalid args: " + decoded.error().message);
  const toolArgs& call = *decoded;

  std::lock_guard<std::mutex> lock(a.mu);
  if (call.Action.empty()) return TextErrorResult("action is required");
  const toolActionRow* row = findToolAction(call.Action);
  if (row == nullptr) return TextErrorResult("unsupported action: " + call.Action);
  if (row->action == toolAction::kList) return listing(a);
  if (auto failed = changeLocked(a, row->action, call)) return std::move(*failed);
  if (auto s = saveLocked(a); !s) return TextErrorResult("save todos: " + s.error().message);
  // While the user types in the panel the render waits for their next key.
  if (a.mode == panelMode::kBrowse) rerenderLocked(a);
  return TextResult("ok");
}

}  // namespace todo
