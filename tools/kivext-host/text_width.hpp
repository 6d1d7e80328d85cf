// Display widths of UTF-8 text in terminal columns, and clipping and padding by columns.
//
// The width table is built in rather than taken from wcwidth(): the script transcript must
// draw panels the same on every machine, whatever locale or C library it runs under.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivext_host {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at text[pos] and advances pos past it. A byte that does not start
// a valid UTF-8 sequence (overlong forms, surrogates and cut-off sequences included) is
// consumed alone and decodes to U+FFFD.
char32_t DecodeNext(std::string_view text, std::size_t& pos) noexcept;

// Appends c in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Whether c is one of the bidirectional embedding, override and isolate controls (U+202A to
// U+202E, U+2066 to U+2069): drawn raw, they reorder the text after them, so "txt.exe" can
// show as "exe.txt".
constexpr bool IsBidiControl(char32_t c) noexcept {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Returns the columns c takes: 0 for combining marks and other zero-width characters, 2 for
// East Asian wide and fullwidth characters and emoji, 1 otherwise. Control characters count
// as 1, since they are drawn as a visible placeholder (see Sanitize).
int CodePointWidth(char32_t c) noexcept;

// Returns the columns text takes.
std::size_t DisplayWidth(std::string_view text) noexcept;

// Returns text with control characters drawn as pictures (C0 as the Control Pictures, ␀ ␉
// ␊ ..., DEL as ␡) and C1 and bidirectional controls (see IsBidiControl) and invalid UTF-8
// replaced by U+FFFD, so nothing drawn can move the terminal's cursor, change its state or
// reorder what follows.
std::string Sanitize(std::string_view text);

// Returns the longest prefix of text that fits in width columns. When text is wider, the
// prefix is cut one column shorter and ends in "…", so the reader sees it was clipped. A
// wide character that would straddle the edge is left out whole.
std::string ClipToWidth(std::string_view text, std::size_t width);

// A part of a line cut to fit a width around one place in it, and the column that place is
// drawn at.
struct TextWindow {
  std::string text;
  std::size_t focusColumn = 0;
};

// Returns the part of text that fits in width columns (width at least 3) and shows the code
// point starting at byte focus (focus at text.size() stands for a column after the text, where
// a cursor sits). Text cut on the left starts with "…", text cut on the right ends with it.
TextWindow WindowAround(std::string_view text, std::size_t width, std::size_t focus);

// Returns text cut into rows of at most width columns (width at least 2), breaking anywhere:
// a wide character that would straddle the edge starts the next row. Empty text is one
// empty row.
std::vector<std::string> WrapToWidth(std::string_view text, std::size_t width);

// Returns text cut into rows of at most width columns (width at least 2) as WrapToWidth does,
// but after the last space that fits, so words stay whole; a word wider than a row is broken
// anywhere.
std::vector<std::string> WrapWords(std::string_view text, std::size_t width);

// Returns text clipped to width and padded with spaces to exactly width columns.
std::string FitToWidth(std::string_view text, std::size_t width);

// Returns the text without its last code point (nothing when it is empty).
std::string DropLastCodePoint(std::string_view text);

}  // namespace kivext_host
