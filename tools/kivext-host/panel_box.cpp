/*
 * Turns a panel into finished text rows and works out which of its lines to show. FocusLine finds
 * the line that matters, ScrollTop turns it and the previous top into a new top, and DrawPanelBox
 * draws from there. Nothing is remembered between calls, so the caller keeps the top. Widths are
 * counted in terminal columns, not bytes, and text is sanitized before it is measured or cut,
 * since sanitizing can change its length.
 */
#include "panel_box.hpp"

#include <algorithm>
#include <string_view>

#include "text_width.hpp"

namespace kivext_host {
namespace {

// The narrowest box in which the unsigned subtractions below can't wrap: 8 less the corners is 6,
// and less the title's 4 columns of trimming leaves 2 for its text.
constexpr std::size_t kMinWidth = 8;

// Takes a string because "─" is several bytes in UTF-8; n counts copies, not bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// "┌─ left ───── right ┐". The right label is the first of rights (longest first) that leaves
// room for the whole title; else the last one, the title clipped beside it; else none.
std::string topBorder(std::string_view left, const std::vector<std::string>& rights,
                      std::size_t width) {
  const std::size_t inner = width - 2;
  const std::size_t leftWidth = left.empty() ? 0 : DisplayWidth(left) + 3;  // "─ " and " "
  std::string rightPart;
  for (const auto& right : rights) {
    rightPart = " " + right + " ─";
    // When no label leaves room for the whole title, the loop ends with the last and shortest one
    // still in rightPart.
    if (leftWidth + DisplayWidth(rightPart) + 1 <= inner) break;
  }
  // The 6 are the title's 4 columns of trimming and at least 2 of its text. Dropping the label
  // here keeps room below from going under 2 and wrapping.
  if (DisplayWidth(rightPart) + 6 > inner) rightPart.clear();
  std::string leftPart;
  if (!left.empty()) {
    const std::size_t room = inner - DisplayWidth(rightPart) - 4;  // "─ ", " " and one "─"
    leftPart = "─ " + ClipToWidth(left, room) + " ";
  }
  const std::size_t used = DisplayWidth(leftPart) + DisplayWidth(rightPart);
  return "┌" + leftPart + repeat("─", inner - used) + rightPart + "┐";
}

constexpr std::string_view kEditCursor = "▌";

std::string bodyRow(std::string_view text, std::size_t width, bool showEditCursor = false) {
  std::string safe = Sanitize(text);
  // The offset is looked up in the sanitized text, the same string that is cut, so it still points
  // at the cursor. The 4 columns are the two borders with their spaces.
  if (const std::size_t at = safe.find(kEditCursor); showEditCursor && at != std::string::npos) {
    safe = WindowAround(safe, width - 4, at).text;
  }
  return "│ " + FitToWidth(safe, width - 4) + " │";
}

}  // namespace

// A marker counts only at the very start of a line, so an indented one is passed over.
std::optional<std::size_t> CursorLine(const std::vector<std::string>& lines) {
  static constexpr std::string_view kMarkers[] = {"›", "▸", "▶", "»", ">"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::string_view marker : kMarkers) {
      if (std::string_view(lines[i]).starts_with(marker)) return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> EditCursorLine(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(kEditCursor) != std::string::npos) return i;
  }
  return std::nullopt;
}

// The edit cursor wins even when a marked line stands above it.
std::optional<std::size_t> FocusLine(const std::vector<std::string>& lines) {
  if (auto edit = EditCursorLine(lines)) return edit;
  return CursorLine(lines);
}

std::size_t ScrollTop(std::size_t lineCount, std::size_t rows, std::optional<std::size_t> cursor,
                      std::size_t previousTop) {
  if (rows == 0 || lineCount <= rows) return 0;
  // Pulls the top back when the list has shrunk: 8 lines in 5 rows with a previous top of 10 give
  // 3.
  std::size_t top = std::min(previousTop, lineCount - rows);
  if (cursor && *cursor < lineCount) {
    if (*cursor < top) top = *cursor;
    if (*cursor >= top + rows) top = *cursor + 1 - rows;
  }
  return top;
}

// Two borders, plus the rule and the footer's own row. This has to agree with the rows
// DrawPanelBox adds.
std::size_t PanelChromeRows(const PanelView& panel) {
  return panel.footer.empty() ? 2 : 4;
}

std::vector<std::string> DrawPanelBox(const PanelView& panel, std::size_t width,
                                      std::optional<std::size_t> bodyRows, std::size_t top,
                                      BoxStyle style) {
  width = std::max(width, kMinWidth);
  const std::size_t count = panel.lines.size();
  std::size_t shown = count;
  if (bodyRows) {
    // Limits top first, so count - top can't wrap; a top past the end shows no lines.
    top = std::min(top, count);
    shown = std::min(*bodyRows, count - top);
  } else {
    top = 0;
  }

  // Which lines show, in a long and a short form, so a narrow box keeps its title.
  std::vector<std::string> ranges;
  if (shown < count) {
    const std::string span = std::to_string(top + 1) + "-" + std::to_string(top + shown);
    std::string range = "lines " + span + " of " + std::to_string(count);
    std::string compact = span + "/" + std::to_string(count);
    // Keys act on the marked line: where it is out of view, the box says where.
    if (const auto focus = FocusLine(panel.lines);
        focus && (*focus < top || *focus >= top + shown)) {
      range += ", marker on " + std::to_string(*focus + 1);
      compact += " ›" + std::to_string(*focus + 1);
    }
    // Pushed longest first, the order topBorder relies on when it takes the first that fits.
    if (style == BoxStyle::kScreen) ranges.push_back(range + ", PgUp/PgDn");
    ranges.push_back(std::move(range));
    ranges.push_back(std::move(compact));
  }
  std::vector<std::string> rows;
  rows.push_back(topBorder(Sanitize(panel.title), ranges, width));
  const bool screen = style == BoxStyle::kScreen;
  for (std::size_t i = top; i < top + shown; ++i) {
    rows.push_back(bodyRow(panel.lines[i], width, screen));
  }
  if (!panel.footer.empty()) {
    rows.push_back("├" + repeat("─", width - 2) + "┤");
    rows.push_back(bodyRow(panel.footer, width));
  }
  rows.push_back("└" + repeat("─", width - 2) + "┘");
  return rows;
}

}  // namespace kivext_host
