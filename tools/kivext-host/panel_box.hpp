// Drawing a panel (title, lines, footer) in a box of a given width, and scrolling a list that
// is taller than the room it gets so that its cursor line stays in view.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "panel_view.hpp"

namespace kivext_host {

// Returns the index of the first line that starts with a list cursor marker ("›", "▸", "▶",
// "»" or ">"), or nothing when no line does.
std::optional<std::size_t> CursorLine(const std::vector<std::string>& lines);

// Returns the index of the first line holding the edit cursor "▌", or nothing.
std::optional<std::size_t> EditCursorLine(const std::vector<std::string>& lines);

// Returns the line a scrolled panel keeps in view: the edit cursor's, else the marked one.
std::optional<std::size_t> FocusLine(const std::vector<std::string>& lines);

// Returns the first line to show when rows lines fit: the previous top where it still keeps
// the cursor line in view (and does not leave empty rows below the list), else the nearest
// top that does.
std::size_t ScrollTop(std::size_t lineCount, std::size_t rows, std::optional<std::size_t> cursor,
                      std::size_t previousTop);

// Where a box is drawn: in a transcript every line is cut at the box's edge; on the screen
// the line holding the edit cursor is scrolled sideways to show it, and a box that shows only
// some lines names the keys that scroll it.
enum class BoxStyle { kTranscript, kScreen };

// Returns the box's rows, each exactly width columns (width is at least 8): a top border
// holding the title, the lines from top on (at most bodyRows of them when given; every line
// otherwise), a rule and the footer when there is one, and a bottom border. Lines are made
// safe to draw (control characters shown as pictures) and clipped with "…". When not every
// line is shown, the top border says which ones are.
std::vector<std::string> DrawPanelBox(const PanelView& panel, std::size_t width,
                                      std::optional<std::size_t> bodyRows = std::nullopt,
                                      std::size_t top = 0, BoxStyle style = BoxStyle::kTranscript);

// Returns the rows that DrawPanelBox needs besides the lines themselves.
std::size_t PanelChromeRows(const PanelView& panel);

}  // namespace kivext_host
