/*
 * Turns a terminfo entry into plain strings and flags that outlive it, and stands in ASCII for
 * text a terminal may not draw. LoadTerminalCaps loads the entry, copies what drawing needs and
 * frees it again, on refusal as on success. MoveTo then expands the copied cursor sequence for
 * each position. LocaleIsUtf8 and ToAscii work without terminfo.
 */
#include "terminal_caps.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "text_width.hpp"

// terminfo's header defines macros named like the capabilities (lines, columns, ...), so it
// comes last and this file uses none of those names.
#include <term.h>

namespace kivext_host {
namespace {

// Copies the capability, since tigetstr points into the loaded entry, which LoadTerminalCaps frees
// before it returns.
std::string cap(const char* name) {
  char* value = tigetstr(name);
  // tigetstr returns (char*)-1 for a name that is no string capability, and null when absent.
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

bool flag(const char* name) {
  // tigetflag gives -1 for a name that is no boolean capability and 0 for an absent one; both
  // count as false.
  return tigetflag(name) > 0;
}

bool namesUtf8(std::string_view locale) {
  std::string lower;
  for (char c : locale) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

struct AsciiPair {
  char32_t from;
  char to;
};

constexpr AsciiPair kAscii[] = {
    {0x2013, '-'}, {0x2014, '-'}, {0x2026, '~'}, {0x2039, '<'}, {0x203A, '>'},
    {0x2190, '<'}, {0x2191, '^'}, {0x2192, '>'}, {0x2193, 'v'}, {0x2500, '-'},
    {0x2502, '|'}, {0x250C, '+'}, {0x2510, '+'}, {0x2514, '+'}, {0x2518, '+'},
    {0x251C, '+'}, {0x2524, '+'}, {0x258C, '_'}, {0x25A1, 'o'}, {0x25B6, '>'},
    {0x25B8, '>'}, {0x2713, 'x'}, {0x2714, 'x'}, {0x00BB, '>'}, {0x00AB, '<'},
};

}  // namespace

std::string TerminalCaps::MoveTo(std::size_t row, std::size_t col) const {
  const char* seq = tiparm(cursorAddress.c_str(), static_cast<int>(row), static_cast<int>(col));
  return seq == nullptr ? std::string() : std::string(seq);
}

kivext::Result<TerminalCaps> LoadTerminalCaps(std::string_view term, int fd) {
  const std::string name(term);
  if (name.empty()) {
    return kivext::Error{
        "TERM is not set, so the terminal's abilities are unknown; set TERM, or "
        "run a script with --script FILE"};
  }
  // With a place for the error code, setupterm returns on failure; given null it would print a
  // message and exit the process.
  int err = 0;
  if (setupterm(name.c_str(), fd, &err) != 0) {  // 0 is OK, -1 ERR
    return kivext::Error{"the terminal type \"" + name + "\" is not in the terminfo database" +
                         std::string(err == -1 ? " (no database was found)" : "") +
                         "; set TERM to a known type, or run a script with --script FILE"};
  }
  TerminalCaps caps;
  caps.cursorAddress = cap("cup");
  // Read while the entry is loaded, but acted on only after del_curterm, so a refusal frees the
  // entry too.
  const bool cannot = caps.cursorAddress.empty() || flag("hc") || flag("gn");
  caps.enterScreen = cap("smcup");
  caps.leaveScreen = cap("rmcup");
  caps.clearScreen = cap("clear");
  caps.reverse = cap("rev");
  caps.normal = cap("sgr0");
  caps.hideCursor = cap("civis");
  caps.showCursor = cap("cnorm");
  caps.lastCellScrolls = flag("am") && !flag("xenl");
  // Everything needed is copied out; tiparm works without the loaded entry.
  (void)del_curterm(cur_term);
  if (cannot) {
    return kivext::Error{"the terminal \"" + name +
                         "\" cannot move its cursor, which the full-screen mode needs; run a "
                         "script with --script FILE instead"};
  }
  return caps;
}

bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  // The first value that is set decides even when it names no UTF-8: LC_ALL=C gives false although
  // LANG is C.UTF-8.
  for (const char* v : {lcAll, lcCtype, lang}) {
    if (v != nullptr && *v != '\0') return namesUtf8(v);
  }
  return false;
}

std::string ToAscii(std::string_view row) {
  std::string out;
  out.reserve(row.size());
  for (std::size_t pos = 0; pos < row.size();) {
    const char32_t c = DecodeNext(row, pos);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const auto it = std::find_if(std::begin(kAscii), std::end(kAscii),
                                 [c](const AsciiPair& p) { return p.from == c; });
    if (it != std::end(kAscii)) {
      out += it->to;
      continue;
    }
    out.append(static_cast<std::size_t>(CodePointWidth(c)), '?');
  }
  return out;
}

}  // namespace kivext_host
