/*
 * Measures and cuts UTF-8 text by terminal columns. DecodeNext is the base: the loops here walk a
 * string with it, add up CodePointWidth where columns matter, and cut at the byte positions it
 * leaves, so a cut falls between code points. CodePointWidth looks a character up in two range
 * tables that need to stay sorted. Clipping, windowing and wrapping are built on these, and
 * FitToWidth pads what ClipToWidth returns. Nothing is kept between calls.
 */
#include "text_width.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace kivext_host {
namespace {

// Both ends belong to the range. inTable does a binary search, so a table's ranges must be in
// ascending order and must not overlap.
struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks, joiners and format characters: drawn on top of the previous character.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian Wide and Fullwidth characters, and emoji shown as pictures.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool inTable(const Range (&table)[N], char32_t c) noexcept {
  // Finds the first range that starts after c, so the one before it is the only range that can
  // hold c. For U+0485 the search stops at U+0591 and the check falls on U+0483 to U+0489.
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  // When the search stops at the beginning, c lies before the whole table and there is no earlier
  // range to look at.
  return it != std::begin(table) && c <= std::prev(it)->last;
}

// Sanitize draws C0 and DEL before it asks this, so there it picks out the C1 and bidirectional
// controls.
bool isControl(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || IsBidiControl(c);
}

}  // namespace

// pos must be below text.size(), since the first byte is read unchecked. Each path moves pos by at
// least one byte, which is what ends the callers' loops.
char32_t DecodeNext(std::string_view text, std::size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  // The smallest code point that needs len bytes; a lower result is an overlong form.
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms, as are 0xF5 and up
  // below, which would pass U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacementChar;
  }
  if (pos + len > text.size()) {
    ++pos;
    return kReplacementChar;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is given up, so the byte that broke the sequence is decoded afresh: E2
      // 41 42 gives U+FFFD, then A, then B.
      ++pos;
      return kReplacementChar;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacementChar;
  }
  pos += len;
  return c;
}

// The lead byte's high bits tell the length and each later byte holds six bits: U+241B, the
// picture for ESC, becomes E2 90 9B.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int CodePointWidth(char32_t c) noexcept {
  // ASCII takes this way out before the tables are searched. DEL, C1 and bidirectional controls
  // are in neither table and end at the last return, also with 1.
  if (c < 0x7F) return 1;
  if (inTable(kZeroWidth, c)) return 0;
  if (inTable(kWide, c)) return 2;
  return 1;
}

std::size_t DisplayWidth(std::string_view text) noexcept {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    width += static_cast<std::size_t>(CodePointWidth(DecodeNext(text, pos)));
  }
  return width;
}

// Each placeholder takes one column, as CodePointWidth counts the character it stands for, so the
// text has the same DisplayWidth before and after.
std::string Sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = DecodeNext(text, pos);
    if (c < 0x20) {
      AppendUtf8(out, 0x2400 + c);  // the Control Pictures block: ␀ ␉ ␊ ...
    } else if (c == 0x7F) {
      AppendUtf8(out, 0x2421);  // ␡
    } else if (isControl(c) || c == kReplacementChar) {
      // An invalid byte and a U+FFFD already in the text decode alike, and both come out as
      // U+FFFD.
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string ClipToWidth(std::string_view text, std::size_t width) {
  if (DisplayWidth(text) <= width) return std::string(text);
  if (width == 0) return {};
  const std::size_t room = width - 1;  // one column for the ellipsis
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const auto w = static_cast<std::size_t>(CodePointWidth(DecodeNext(text, next)));
    // Stops at the first character that does not fit. A combining mark after the last one that did
    // adds 0 and stays with it.
    if (used + w > room) break;
    used += w;
    pos = next;
  }
  std::string out(text.substr(0, pos));
  out += "\u2026";
  return out;
}

// Lays the text out as cells, then takes the first case that holds: all of it fits, the focus
// shows with the left end kept, or the left is cut. With "abcdefghij" in 5 columns, focus 1 gives
// "abcd…", focus 4 "…cde…" and focus 6 "…ghij".
TextWindow WindowAround(std::string_view text, std::size_t width, std::size_t focus) {
  struct Cell {
    std::size_t byte;
    std::size_t column;
    std::size_t width;
  };
  std::vector<Cell> cells;
  std::size_t column = 0;
  std::size_t focusCell = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // The last cell starting at or before focus wins, so an offset inside a multi-byte character
    // selects that character.
    if (pos <= focus) focusCell = cells.size();
    const std::size_t start = pos;
    const auto w = static_cast<std::size_t>(CodePointWidth(DecodeNext(text, pos)));
    cells.push_back({start, column, w});
    column += w;
  }
  const std::size_t total = column;
  if (focus >= text.size()) focusCell = cells.size();
  // This extra cell also gives the text's end as a byte offset, so the copy below can end at
  // cells[i].byte even when it takes everything.
  cells.push_back({text.size(), total, 1});  // the place after the text
  const std::size_t focusEnd = cells[focusCell].column + cells[focusCell].width;

  // A cursor after the text needs a column of its own: "abcd" with focus 4 needs 5 columns, not 4.
  const std::size_t restEnd = focus >= text.size() ? total + 1 : total;

  TextWindow out;
  if (restEnd <= width) {
    out.text = std::string(text);
    out.focusColumn = cells[focusCell].column;
    return out;
  }
  // The added 1 keeps a column for the "…" on the right, so ClipToWidth cannot cut the focus off.
  // Below 3 columns there is no room for a mark on both sides, and the focus column is held inside
  // the width.
  if (focusEnd + 1 <= width || width < 3) {  // the left end stays; the right is cut
    out.text = ClipToWidth(text, width);
    out.focusColumn = std::min(cells[focusCell].column, width > 0 ? width - 1 : 0);
    return out;
  }
  // Cut on the left: "…", then the cells from the first one that leaves the focus (and what
  // follows it, while it fits) within the width.
  const std::size_t tailRoom = width - 1;
  std::size_t first = 0;
  // True when a window holding the last tailRoom columns still includes the focus, so no "…" is
  // needed on the right. For "abcde" with focus 5 and width 5, restEnd is 6 and tailRoom 4, so it
  // starts at column 2 and gives "…cde".
  const bool fitsToEnd = restEnd - std::min(restEnd, tailRoom) <= cells[focusCell].column;
  const std::size_t fromColumn =
      fitsToEnd ? restEnd - std::min(restEnd, tailRoom) : focusEnd - (width - 2);
  while (first < focusCell && cells[first].column < fromColumn) ++first;
  out.text = "\u2026";
  // The 1 is the column of the leading "…".
  out.focusColumn = 1 + cells[focusCell].column - cells[first].column;
  const std::size_t room = fitsToEnd ? tailRoom : width - 2;
  std::size_t used = 0;
  std::size_t i = first;
  // The bound leaves out the extra cell, which has no bytes to copy.
  for (; i + 1 < cells.size() && used + cells[i].width <= room; ++i) used += cells[i].width;
  out.text.append(text.substr(cells[first].byte, cells[i].byte - cells[first].byte));
  if (i + 1 < cells.size()) out.text += "\u2026";
  return out;
}

std::vector<std::string> WrapToWidth(std::string_view text, std::size_t width) {
  // One row from the start, so empty text yields one empty row.
  std::vector<std::string> rows(1);
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto w = static_cast<std::size_t>(CodePointWidth(DecodeNext(text, pos)));
    // Without the check on used, a character wider than the row would leave an empty row before
    // it.
    if (used + w > width && used > 0) {
      rows.emplace_back();
      used = 0;
    }
    rows.back().append(text.substr(start, pos - start));
    used += w;
  }
  return rows;
}

// Fills a row until a character overflows it, then moves the unfinished word down or breaks it. In
// "ab cd" at width 4 the d overflows "ab c", so the c is carried and the rows are "ab " and "cd".
std::vector<std::string> WrapWords(std::string_view text, std::size_t width) {
  std::vector<std::string> rows(1);
  std::size_t used = 0;
  std::size_t afterSpace = 0;  // bytes of the row up to its last space (0: none)
  std::size_t usedAtSpace = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = DecodeNext(text, pos);
    const auto w = static_cast<std::size_t>(CodePointWidth(c));
    if (used + w > width && used > 0) {
      std::string carry;
      // The word's width: what the row holds of it, this code point and the rest up to the
      // next space.
      std::size_t word = used - usedAtSpace + w;
      // Stops once the word is known to be wider than a row, so a long run without spaces is not
      // read to its end each time.
      for (std::size_t ahead = pos; ahead < text.size() && word <= width;) {
        const char32_t next = DecodeNext(text, ahead);
        if (next == ' ') break;
        word += static_cast<std::size_t>(CodePointWidth(next));
      }
      // When the row ends in a space, afterSpace equals its size and there is nothing to carry.
      if (afterSpace > 0 && afterSpace < rows.back().size() && word <= width) {
        // The word being written moves to the next row whole; one wider than a row is broken
        // where the row ends instead.
        carry = rows.back().substr(afterSpace);
        rows.back().resize(afterSpace);
        // The carried part is already in the new row, so its columns count there. The current
        // character fits after it, because word included both and was at most width.
        used -= usedAtSpace;
      } else {
        used = 0;
      }
      rows.push_back(std::move(carry));
      // The new row has no space yet; old offsets would point into the row before.
      afterSpace = 0;
      usedAtSpace = 0;
    }
    rows.back().append(text.substr(start, pos - start));
    used += w;
    if (c == ' ') {
      afterSpace = rows.back().size();
      usedAtSpace = used;
    }
  }
  return rows;
}

// Padding is also needed after a cut, when a wide character was left out: "ab日本" at width 4 clips
// to "ab…", 3 columns, and gets one space.
std::string FitToWidth(std::string_view text, std::size_t width) {
  std::string out = ClipToWidth(text, width);
  const std::size_t w = DisplayWidth(out);
  if (w < width) out.append(width - w, ' ');
  return out;
}

// Walks from the front, since DecodeNext only goes forward; last ends up at the start of the final
// code point. A combining mark is dropped alone and its base stays.
std::string DropLastCodePoint(std::string_view text) {
  std::size_t pos = 0;
  std::size_t last = 0;
  while (pos < text.size()) {
    last = pos;
    DecodeNext(text, pos);
  }
  return std::string(text.substr(0, last));
}

}  // namespace kivext_host
