// What the terminal can do, read from its terminfo entry: the sequences full-screen mode
// draws with, whether it can run at all, and whether the locale lets it draw UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

namespace kivext_host {

struct TerminalCaps {
  std::string cursorAddress;  // cup, a parameterised sequence; never empty
  std::string enterScreen;    // smcup: the alternate screen; may be empty
  std::string leaveScreen;    // rmcup
  std::string clearScreen;    // clear
  std::string reverse;        // rev: the header's reverse video; may be empty
  std::string normal;         // sgr0
  std::string hideCursor;     // civis; may be empty
  std::string showCursor;     // cnorm
  // Writing the last column of the last row scrolls a terminal that wraps at once (am without
  // xenl), so the screen then leaves that cell empty.
  bool lastCellScrolls = false;
  bool utf8 = true;  // the locale's character set is UTF-8; else boxes are drawn in ASCII

  // Returns the sequence that puts the cursor at row, col (from 0).
  std::string MoveTo(std::size_t row, std::size_t col) const;
};

// Returns the capabilities of the terminal type term (the value of TERM; empty means unset)
// on fd. Fails with a sentence saying why full-screen mode cannot run there: no TERM, a type
// terminfo does not know, or a terminal that cannot move its cursor (such as "dumb").
kivext::Result<TerminalCaps> LoadTerminalCaps(std::string_view term, int fd);

// Returns whether a locale setting names the UTF-8 character set: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty decides, as the C library does.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// Returns row with every character the terminal may not draw outside UTF-8 replaced by ASCII
// of the same width: box lines by - | +, the panel marks by > x o, arrows by ^ v < >, the
// ellipsis by ~, the edit cursor by _, and anything else by ? (one for each column).
std::string ToAscii(std::string_view row);

}  // namespace kivext_host
