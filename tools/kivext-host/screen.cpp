#include "screen.hpp"

#include <algorithm>

#include "log_view.hpp"
#include "scrollback.hpp"
#include "text_width.hpp"

namespace kivext_host {
namespace {

void fill(std::vector<std::string>& out, std::size_t upTo, std::size_t cols) {
  while (out.size() < upTo) out.push_back(std::string(cols, ' '));
}

// Appends height rows of lines, newest at the bottom, scrolled back by skip rows (clamped and
// written back); a view scrolled back says so in its last row.
void appendScrolled(std::vector<std::string>& out, const std::deque<std::string>& lines,
                    std::size_t height, std::size_t cols, std::size_t& skip) {
  if (height == 0) return;
  ScrollView view = ViewFromEnd(lines, height, cols, skip);
  if (view.skipped > 0 && height > 1) {
    view = ViewFromEnd(lines, height - 1, cols, skip);
    skip = view.skipped;
    for (auto& row : view.rows) out.push_back(FitToWidth(row, cols));
    fill(out, out.size() + (height - 1 - view.rows.size()), cols);
    out.push_back(FitToWidth("-- " + std::to_string(skip) + " more rows below (PgDn) --", cols));
    return;
  }
  skip = view.skipped;
  for (auto& row : view.rows) out.push_back(FitToWidth(row, cols));
  fill(out, out.size() + (height - view.rows.size()), cols);
}

}  // namespace

ScreenImage ComposeScreen(ScreenState& state, std::size_t rows, std::size_t cols) {
  ScreenImage img;
  rows = std::max<std::size_t>(rows, 4);
  cols = std::max<std::size_t>(cols, 10);
  const std::size_t avail = rows - 2;  // all but the header and the prompt
  // A tall panel leaves the messages a third of the rows at least.
  const std::size_t minMessages = std::max<std::size_t>(rows >= 14 ? 3 : 1, avail / 3);
  const std::size_t middle = avail - minMessages;

  std::size_t natural = state.idleLines.size();
  if (state.panel != nullptr) natural = PanelChromeRows(*state.panel) + state.panel->lines.size();
  const bool log = state.log != nullptr && middle >= 4;
  // With the log shown the panel keeps at least half of the room; the log takes the rest and
  // the messages their least. Without it the messages take every row the panel leaves.
  const std::size_t panelRows = std::min(natural, log ? middle - middle / 2 : middle);
  img.middleRows = panelRows;
  img.cols = cols;
  img.logRows = log ? middle - panelRows - 1 : 0;
  img.messageRows = log ? minMessages : avail - panelRows;

  img.rows.push_back(FitToWidth(Sanitize(state.header), cols));
  if (state.panel != nullptr) {
    const std::size_t chrome = PanelChromeRows(*state.panel);
    const std::size_t body = panelRows > chrome ? panelRows - chrome : 1;
    const auto focus = state.followFocus ? FocusLine(state.panel->lines) : std::nullopt;
    state.panelTop = ScrollTop(state.panel->lines.size(), body, focus, state.panelTop);
    img.panelBodyRows = body;
    auto box = DrawPanelBox(*state.panel, cols, body, state.panelTop, BoxStyle::kScreen);
    if (box.size() > panelRows) box.resize(panelRows);  // a tiny screen: cut the box short
    for (auto& row : box) img.rows.push_back(FitToWidth(row, cols));
  } else {
    const bool cut = state.idleLines.size() > panelRows && !state.idleMore.empty();
    for (std::size_t i = 0; i < state.idleLines.size() && i < panelRows; ++i) {
      const bool lastRow = cut && i + 1 == panelRows;
      img.rows.push_back(FitToWidth(Sanitize(lastRow ? state.idleMore : state.idleLines[i]), cols));
    }
  }
  fill(img.rows, 1 + panelRows, cols);

  if (log) {
    std::string rule = "── frames " + Sanitize(state.logHint) + " ";
    if (!state.logFilter.empty()) rule += "filter: " + state.logFilter + " (:filter clears) ";
    while (DisplayWidth(rule) < cols) rule += "─";
    img.rows.push_back(ClipToWidth(rule, cols));
    const LogViewInput in{state.log, state.logOpen, state.logSelected, state.logFollow};
    LogView view = ViewLog(in, img.logRows, cols, state.logScroll);
    state.logScroll = view.skip;
    for (auto& row : view.rows) img.rows.push_back(std::move(row));
  }
  static const std::deque<std::string> kNone;
  appendScrolled(img.rows, state.messages != nullptr ? *state.messages : kNone, img.messageRows,
                 cols, state.messageScroll);
  img.rows.resize(rows - 1);

  // The prompt scrolls sideways to keep the cursor in view.
  const std::size_t cursor = std::min(state.promptCursor, state.prompt.size());
  const std::string typed = Sanitize(state.prompt);
  const std::size_t at = Sanitize(std::string_view(state.prompt).substr(0, cursor)).size();
  const std::size_t mark = DisplayWidth(state.promptMark);
  const TextWindow shown = WindowAround(typed, cols - std::min(mark, cols - 1), at);
  img.rows.push_back(FitToWidth(state.promptMark + shown.text, cols));
  img.cursorRow = rows - 1;
  img.cursorCol = mark + shown.focusColumn;
  img.showCursor = state.promptFocus;
  return img;
}

std::string RenderScreen(const ScreenImage& image, const TerminalCaps& caps) {
  std::string out = caps.hideCursor;
  for (std::size_t r = 0; r < image.rows.size(); ++r) {
    std::string row = caps.utf8 ? image.rows[r] : ToAscii(image.rows[r]);
    // Rows are padded to the full width, so no erasing is needed; only the very last cell is
    // left alone on a terminal that would scroll when it is written.
    if (caps.lastCellScrolls && r + 1 == image.rows.size()) {
      std::size_t pos = 0;
      std::size_t last = 0;
      while (pos < row.size()) {
        last = pos;
        DecodeNext(row, pos);
      }
      row.resize(last);
    }
    out += caps.MoveTo(r, 0);
    if (r == 0) out += caps.reverse;
    out += row;
    if (r == 0) out += caps.normal;
  }
  out += caps.MoveTo(image.cursorRow, image.cursorCol);
  if (image.showCursor) out += caps.showCursor;
  return out;
}

}  // namespace kivext_host
