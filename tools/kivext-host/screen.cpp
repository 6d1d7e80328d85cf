#include "screen.hpp"

#include <algorithm>

#include "text_width.hpp"

namespace kivext_host {
namespace {

constexpr std::string_view kPromptMark = "> ";

// The last rows entries of lines, each fitted to cols.
void appendTail(std::vector<std::string>& out, const std::deque<std::string>& lines,
                std::size_t rows, std::size_t cols) {
  const std::size_t first = lines.size() > rows ? lines.size() - rows : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    out.push_back(FitToWidth(Sanitize(lines[i]), cols));
  }
}

void fill(std::vector<std::string>& out, std::size_t upTo, std::size_t cols) {
  while (out.size() < upTo) out.push_back(std::string(cols, ' '));
}

}  // namespace

ScreenImage ComposeScreen(ScreenState& state, std::size_t rows, std::size_t cols) {
  ScreenImage img;
  rows = std::max<std::size_t>(rows, 4);
  cols = std::max<std::size_t>(cols, 10);
  const std::size_t messageRows = rows >= 14 ? 3 : 1;
  const std::size_t middle = rows - 2 - messageRows;  // between the header and the messages
  const std::size_t logRows = state.log != nullptr && middle >= 4 ? middle / 2 : 0;
  const std::size_t panelRows = middle - logRows;

  img.middleRows = panelRows;
  img.rows.push_back(FitToWidth(Sanitize(state.header), cols));

  if (state.panel != nullptr) {
    const std::size_t chrome = PanelChromeRows(*state.panel);
    const std::size_t body = panelRows > chrome ? panelRows - chrome : 1;
    state.panelTop =
        ScrollTop(state.panel->lines.size(), body, CursorLine(state.panel->lines), state.panelTop);
    auto box = DrawPanelBox(*state.panel, cols, body, state.panelTop);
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

  if (logRows > 0) {
    std::string rule = "── frames (Ctrl-L hides) ";
    while (DisplayWidth(rule) < cols) rule += "─";
    img.rows.push_back(ClipToWidth(rule, cols));
    appendTail(img.rows, *state.log, logRows - 1, cols);
    fill(img.rows, 1 + middle, cols);
    img.rows.resize(1 + middle);
  }

  if (state.messages != nullptr) appendTail(img.rows, *state.messages, messageRows, cols);
  fill(img.rows, rows - 1, cols);
  img.rows.resize(rows - 1);

  // The prompt shows the end of what is typed when it is wider than the screen.
  std::string typed = Sanitize(state.prompt);
  const std::size_t room = cols - kPromptMark.size() - 1;
  while (DisplayWidth(typed) > room) {
    std::size_t pos = 0;
    DecodeNext(typed, pos);
    typed.erase(0, pos);
  }
  img.rows.push_back(FitToWidth(std::string(kPromptMark) + typed, cols));
  img.cursorRow = rows - 1;
  img.cursorCol = kPromptMark.size() + DisplayWidth(typed);
  img.showCursor = state.promptFocus;
  return img;
}

std::string RenderAnsi(const ScreenImage& image) {
  std::string out = "\x1b[?25l";
  for (std::size_t r = 0; r < image.rows.size(); ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    if (r == 0) out += "\x1b[7m";
    out += image.rows[r];
    out += r == 0 ? "\x1b[0m" : "";
    out += "\x1b[K";
  }
  out += "\x1b[" + std::to_string(image.cursorRow + 1) + ";" + std::to_string(image.cursorCol + 1) +
         "H";
  if (image.showCursor) out += "\x1b[?25h";
  return out;
}

}  // namespace kivext_host
