#include "view.hpp"

#include <functional>
#include <initializer_list>
#include <string_view>

#include <kivext/format.hpp>
#include <kivext/panel_lines.hpp>
#include <kivext/replies.hpp>

namespace todo {
namespace {

// What stands before a todo's text: the cursor marker ("\u203A ") or two spaces, the box
// ("\u2713" done, "\u25A1" open) and a space; one piece per [cursor][done].
constexpr std::string_view kBeforeText[2][2] = {
    {"  \u25A1 ", "  \u2713 "},
    {"\u203A \u25A1 ", "\u203A \u2713 "},
};
constexpr std::string_view kDoneSuffix = "  (done)";
constexpr std::string_view kTextCursor = "\u258C";
constexpr const char* kEditHint = "  Enter saves, Esc cancels";
constexpr const char* kBrowseFooter =
    "\u2191/\u2193 navigate - x toggle - a add - e edit - d delete - r refresh - esc close";
constexpr const char* kEditFooter = "type text - enter save - esc cancel - backspace delete";

using Pieces = std::initializer_list<std::string_view>;

// Gives each line of the current view to add, as the pieces it is made of, so that the lines
// are laid out here once for both the render (encoded as they come) and the opened panel.
template <class AddLine>
void forEachLine(const app& a, AddLine&& add) {
  if (inEditModeLocked(a)) {
    add(Pieces{a.mode == panelMode::kEdit ? "  Edit todo" : "  Add todo"});
    add(Pieces{});
    add(Pieces{"  ", a.edit, kTextCursor});
    add(Pieces{});
    add(Pieces{kEditHint});
    return;
  }
  if (a.st.size() == 0) {
    add(Pieces{"  No todos yet."});
    add(Pieces{});
    add(Pieces{"  Press a to add one."});
    return;
  }
  std::int64_t index = 0;
  for (const todoItem& item : *a.st.Items) {
    add(Pieces{kBeforeText[index == a.st.Cursor ? 1 : 0][item.Done ? 1 : 0], item.Text,
               item.Done ? kDoneSuffix : std::string_view()});
    ++index;
  }
}

// Returns the fill that adds the current view's lines to a render.
std::function<void(kivext::PanelLines&)> lineFill(const app& a) {
  return [&a](kivext::PanelLines& lines) {
    forEachLine(a, [&lines](Pieces pieces) { lines.Add(pieces); });
  };
}

}  // namespace

std::string title(const app& a) {
  std::size_t done = 0;
  if (a.st.Items) {
    for (const todoItem& item : *a.st.Items) done += item.Done ? 1 : 0;
  }
  return kivext::Format("Todos (%d/%d done)", done, a.st.size());
}

std::vector<std::string> renderLines(const app& a) {
  std::vector<std::string> lines;
  lines.reserve(a.st.size());
  forEachLine(a, [&lines](Pieces pieces) {
    std::string& line = lines.emplace_back();
    for (std::string_view piece : pieces) line += piece;
  });
  return lines;
}

std::string footer(const app& a) {
  return inEditModeLocked(a) ? kEditFooter : kBrowseFooter;
}

void rerenderLocked(app& a) {
  // The lines are encoded straight into the frame as they are laid out, and a long render
  // goes out while they are: for a long list they are the render's bulk, and a string per
  // line would cost more than their encoding.
  static_cast<void>(a.ext.RenderPanelLines(kPanelID, title(a), lineFill(a), footer(a)));
}

kivext::Result<kivext::PreparedRender> prepareRenderLocked(const app& a, std::size_t maxBytes) {
  return a.ext.PrepareRenderPanelLines(kPanelID, title(a), lineFill(a), footer(a), maxBytes);
}

kivext::Response handleTodoCommand(app& a, const std::string& /*args*/) {
  if (auto s = ensureLoaded(a); !s) return kivext::Errorf("load todos: %v", s.error());
  std::lock_guard<std::mutex> lock(a.mu);
  std::string t = title(a);
  std::vector<std::string> lines = renderLines(a);
  std::string f = footer(a);
  return kivext::OpenPanel(kPanelID, std::move(t), std::move(lines), std::move(f));
}

}  // namespace todo
