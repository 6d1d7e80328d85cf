// The frame log as the screen shows it. A frame wider than a row is folded to one row (the
// start of its JSON, then its reply pairing) until it is opened; open, its JSON is
// pretty-printed a member a row. Other lines (diagnostics, the host's notes) wrap between
// words as the message lines do. Everything drawn is made safe first, as Sanitize does.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivext_host {

// What PrettyJson makes at most; the rest of the text is left out, and a last row says how
// many bytes that is.
inline constexpr std::size_t kPrettyMaxRows = 4000;
inline constexpr std::size_t kPrettyMaxBytes = 256 * 1024;

// Returns JSON text laid out a member or an element a row, two spaces an indent (no deeper
// than 16 levels: a deeper row starts at that indent and says its depth, "(depth 17) "); an
// empty object or array stays on its row. Text that is not JSON is laid out as far as its
// brackets, commas and strings go.
std::vector<std::string> PrettyJson(std::string_view json);

// Returns the rows a log line takes at cols columns, folded or open.
std::vector<std::string> LogLineRows(std::string_view line, bool open, std::size_t cols);

struct LogViewInput {
  const std::deque<std::string>* lines = nullptr;
  std::vector<std::size_t> open;        // the lines opened, as indices into lines, ascending
  std::optional<std::size_t> selected;  // while the log is browsed: the line selected
  bool follow = false;                  // scroll so that the selected line shows
};

struct LogView {
  std::vector<std::string> rows;  // exactly the height asked for
  std::size_t skip = 0;           // the rows scrolled out below the view, as clamped
};

// Returns height rows of the log, newest at the bottom, with skip rows scrolled out below
// (clamped; with follow, moved so the selected line's first row shows). While a line is
// selected every line gets a margin of two columns, "› " on the selected one's first row;
// a view scrolled back says in its last row how many rows lie below.
LogView ViewLog(const LogViewInput& in, std::size_t height, std::size_t cols, std::size_t skip);

}  // namespace kivext_host
