// The full-screen layout of interactive mode, as plain rows of text: a header, the open panel
// in a box (or what the extension offers when no panel is open), the frame log when shown,
// the latest messages and the prompt. Pure, so layouts can be tested without a terminal.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "panel_box.hpp"

namespace kivext_host {

struct ScreenState {
  std::string header;
  const PanelView* panel = nullptr;    // the open panel, or none
  std::size_t panelTop = 0;            // first panel line shown; updated by ComposeScreen
  std::vector<std::string> idleLines;  // shown in the panel's place when none is open
  std::string idleMore;  // shown in the last of those rows when idleLines do not all fit
  const std::deque<std::string>* log = nullptr;  // the frame log, when shown
  const std::deque<std::string>* messages = nullptr;
  std::string prompt;
  bool promptFocus = true;
};

struct ScreenImage {
  std::vector<std::string> rows;  // exactly the screen's row count, each at most cols wide
  std::size_t cursorRow = 0;
  std::size_t cursorCol = 0;
  bool showCursor = false;
  std::size_t middleRows = 0;  // the rows the panel's place had
};

// Lays the state out on a screen of rows x cols. Keeps the panel's cursor line in view by
// moving state.panelTop when the list is taller than the room it gets.
ScreenImage ComposeScreen(ScreenState& state, std::size_t rows, std::size_t cols);

// Returns the bytes that draw image on an ANSI terminal: every row rewritten in place, the
// header in reverse video, the cursor placed (or hidden).
std::string RenderAnsi(const ScreenImage& image);

}  // namespace kivext_host
