#include "view.hpp"

#include <kivext/format.hpp>
#include <kivext/replies.hpp>

namespace todo {
namespace {

constexpr std::string_view kCursorMarker = "\u203A ";
constexpr std::string_view kNoCursor = "  ";
constexpr std::string_view kDoneBox = "\u2713";
constexpr std::string_view kOpenBox = "\u25A1";
constexpr std::string_view kDoneSuffix = "  (done)";
constexpr std::string_view kTextCursor = "\u258C";
constexpr const char* kEditHint = "  Enter saves, Esc cancels";
constexpr const char* kBrowseFooter =
    "\u2191/\u2193 navigate - x toggle - a add - e edit - d delete - r refresh - esc close";
constexpr const char* kEditFooter = "type text - enter save - esc cancel - backspace delete";

std::vector<std::string> editView(const app& a) {
  std::string typed = "  ";
  typed += a.edit;
  typed += kTextCursor;
  return {a.mode == "edit" ? "  Edit todo" : "  Add todo", "", std::move(typed), "", kEditHint};
}

std::vector<std::string> listView(const store& st) {
  std::vector<std::string> lines;
  lines.reserve(st.size());
  std::int64_t index = 0;
  for (const todoItem& item : *st.Items) {
    std::string line;
    line.reserve(kCursorMarker.size() + kDoneBox.size() + 1 + item.Text.size() +
                 kDoneSuffix.size());
    line += index == st.Cursor ? kCursorMarker : kNoCursor;
    line += item.Done ? kDoneBox : kOpenBox;
    line += ' ';
    line += item.Text;
    if (item.Done) line += kDoneSuffix;
    lines.push_back(std::move(line));
    ++index;
  }
  return lines;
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
  if (inEditModeLocked(a)) return editView(a);
  if (a.st.size() == 0) return {"  No todos yet.", "", "  Press a to add one."};
  return listView(a.st);
}

std::string footer(const app& a) {
  return inEditModeLocked(a) ? kEditFooter : kBrowseFooter;
}

void rerenderLocked(app& a) {
  // The lines go into the frame without a copy: for a long list they are the render's bulk.
  static_cast<void>(a.ext.RenderPanel(kPanelID, title(a), renderLines(a), footer(a)));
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
