// UTF-8 validity as a strict decoder sees it, shared by the writer and the reader so that both
// count invalid bytes the same way: a decoder that, on failure, consumes exactly one byte and
// yields one U+FFFD.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace kivext::json::detail {

// The UTF-8 encoding of U+FFFD REPLACEMENT CHARACTER.
inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Returns the length (1 to 4) of the valid UTF-8 sequence that starts at p, or 0 when the byte
// at p starts none: a continuation or never-used byte, a truncated sequence, an overlong form,
// an encoded surrogate (ED A0..BF) or a code point above U+10FFFF. Requires p < end.
inline std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  auto isCont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (lead < 0xC2) return 0;  // continuation bytes, and C0/C1 which only start overlong forms
  if (lead < 0xE0) return avail >= 2 && isCont(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (avail < 3) return 0;
    // E0 needs A0.. to avoid overlong forms; ED stops at 9F to exclude surrogates.
    const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = lead == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && isCont(p[2]) ? 3 : 0;
  }
  if (lead < 0xF5) {
    if (avail < 4) return 0;
    // F0 needs 90.. to avoid overlong forms; F4 stops at 8F to stay within U+10FFFF.
    const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && isCont(p[2]) && isCont(p[3]) ? 4 : 0;
  }
  return 0;
}

// Returns whether the valid 3-byte sequence at p is U+2028 or U+2029, which the writer escapes
// because some JavaScript parsers treat them as line ends.
inline bool IsLineOrParagraphSeparator(const unsigned char* p) noexcept {
  return p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
}

// Makes room for extra more bytes in out, growing geometrically: an exact reserve per call
// would reallocate on every string appended to a growing frame.
inline void ReserveMore(std::string& out, std::size_t extra) {
  if (out.capacity() - out.size() >= extra) return;
  out.reserve(std::max(out.size() + extra, 2 * out.capacity()));
}

}  // namespace kivext::json::detail
