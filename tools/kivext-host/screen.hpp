// The full-screen layout of interactive mode, as plain rows of text: a header, the open panel
// in a box (or what the extension offers when no panel is open), the frame log when shown,
// the latest messages and the prompt. Pure, so layouts can be tested without a terminal.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "panel_box.hpp"
#include "terminal_caps.hpp"

namespace kivext_host {

struct ScreenState {
  std::string header;
  const PanelView* panel = nullptr;  // the open panel, or none
  std::size_t panelTop = 0;          // first panel line shown; updated by ComposeScreen
  // Whether the panel is scrolled to bring its edit cursor or marked line into view: after a
  // render, not after the user scrolled it.
  bool followFocus = true;
  std::vector<std::string> idleLines;  // shown in the panel's place when none is open
  std::string idleMore;  // shown in the last of those rows when idleLines do not all fit
  const std::deque<std::string>* log = nullptr;       // the frame log, when shown
  std::vector<std::size_t> logOpen;                   // its lines opened, as indices, ascending
  std::optional<std::size_t> logSelected;             // while it is browsed: the line selected
  bool logFollow = false;                             // scroll it to show the selected line
  std::string logHint = "(Ctrl-L hides, PgUp/PgDn)";  // what its rule says after "frames"
  std::string logFilter;      // what the log is filtered by, shown in its rule; empty: nothing
  std::size_t logScroll = 0;  // wrapped log rows scrolled back; clamped by ComposeScreen
  const std::deque<std::string>* messages = nullptr;
  std::size_t messageScroll = 0;  // wrapped message rows scrolled back; clamped likewise
  std::string prompt;
  std::string promptMark = "> ";                 // ".. " while the line goes on from the one before
  std::size_t promptCursor = std::string::npos;  // a byte offset into prompt; npos: its end
  bool promptFocus = true;
};

struct ScreenImage {
  std::vector<std::string> rows;  // exactly the screen's row count, each at most cols wide
  std::size_t cursorRow = 0;
  std::size_t cursorCol = 0;
  bool showCursor = false;
  // The rows each part got, for the keys that page through them.
  std::size_t middleRows = 0;     // the panel's place (the box, the help or the idle lines)
  std::size_t panelBodyRows = 0;  // the panel lines the box shows; 0 with no panel
  std::size_t messageRows = 0;
  std::size_t logRows = 0;  // the frame log's rows below its rule; 0 when hidden
  std::size_t cols = 0;     // the width the screen was composed at
};

// Lays the state out on a screen of rows x cols: the header, the panel's box at its own
// height (or the idle lines), the frame log when shown, the messages in the rows left, and
// the prompt. With followFocus, keeps the panel's edit cursor or marked line in view by moving
// state.panelTop when the panel is taller than the room it gets; the scroll offsets are
// clamped to what there is to scroll.
ScreenImage ComposeScreen(ScreenState& state, std::size_t rows, std::size_t cols);

// Returns the bytes that draw image on a terminal of caps: every row rewritten in place (in
// ASCII when the locale is not UTF-8), the header in reverse video, the cursor placed (or
// hidden).
std::string RenderScreen(const ScreenImage& image, const TerminalCaps& caps);

}  // namespace kivext_host
