#include "panel_box.hpp"

#include <algorithm>
#include <string_view>

#include "text_width.hpp"

namespace kivext_host {
namespace {

constexpr std::size_t kMinWidth = 8;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// "┌─ left ───── right ┐" with both labels clipped to fit.
std::string topBorder(std::string_view left, std::string_view right, std::size_t width) {
  const std::size_t inner = width - 2;
  std::string rightPart;
  if (!right.empty()) rightPart = " " + std::string(right) + " ─";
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
  if (const std::size_t at = safe.find(kEditCursor); showEditCursor && at != std::string::npos) {
    safe = WindowAround(safe, width - 4, at).text;
  }
  return "│ " + FitToWidth(safe, width - 4) + " │";
}

}  // namespace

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

std::optional<std::size_t> FocusLine(const std::vector<std::string>& lines) {
  if (auto edit = EditCursorLine(lines)) return edit;
  return CursorLine(lines);
}

std::size_t ScrollTop(std::size_t lineCount, std::size_t rows, std::optional<std::size_t> cursor,
                      std::size_t previousTop) {
  if (rows == 0 || lineCount <= rows) return 0;
  std::size_t top = std::min(previousTop, lineCount - rows);
  if (cursor && *cursor < lineCount) {
    if (*cursor < top) top = *cursor;
    if (*cursor >= top + rows) top = *cursor + 1 - rows;
  }
  return top;
}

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
    top = std::min(top, count);
    shown = std::min(*bodyRows, count - top);
  } else {
    top = 0;
  }

  std::string range;
  if (shown < count) {
    range = "lines " + std::to_string(top + 1) + "-" + std::to_string(top + shown) + " of " +
            std::to_string(count);
    // Keys act on the marked line: where it is out of view, the box says where.
    if (const auto focus = FocusLine(panel.lines);
        focus && (*focus < top || *focus >= top + shown)) {
      range += ", marker on " + std::to_string(*focus + 1);
    }
    if (style == BoxStyle::kScreen) range += ", PgUp/PgDn";
  }
  std::vector<std::string> rows;
  rows.push_back(topBorder(Sanitize(panel.title), range, width));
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
