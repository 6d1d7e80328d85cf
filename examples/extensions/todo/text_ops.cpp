/*
 * Reads text forward, one character at a time, through decodeRune, whose result of 0 means that
 * s[i] stands alone as an invalid byte. lowerCase copies such a byte and steps one on, while
 * trimSpace stops at it. To work from the end, trimSpace asks lastCharSize for a length and then
 * decodes that piece again, since a length of 1 may mean either ASCII or an invalid byte.
 */
#include "text_ops.hpp"

#include <utf8proc.h>

namespace todo {

// The caller must keep i below s.size(), as the lead byte is read unchecked. cp is written only on
// success.
std::size_t decodeRune(std::string_view s, std::size_t i, char32_t& cp) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t n = 0;
  char32_t value = 0;
  char32_t least = 0;
  // C0 and C1 are left out because they could only start overlong forms. Each later byte adds six
  // bits: E2 84 AA gives 0x2, then 0x84, then 0x212A.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned c = byte(i + k);
    if ((c & 0xC0) != 0x80) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must reach, so it is refused as
  // overlong; ED A0 80 gives the surrogate 0xD800.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return n;
}

bool isWhiteSpace(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20;
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string lowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : s[i]);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = decodeRune(s, i, cp);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    utf8proc_uint8_t buf[4];
    const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(cp));
    const auto len = utf8proc_encode_char(lower, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    // Steps by the length read, not written: the Kelvin sign takes three bytes in and gives one
    // out.
    i += n;
  }
  return out;
}

std::string_view trimSpace(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp = 0;
    const std::size_t n = decodeRune(s, begin, cp);
    if (n == 0 || !isWhiteSpace(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::string_view head = s.substr(0, end);
    const std::size_t n = lastCharSize(head);
    char32_t cp = 0;
    // The length must match too, since a stray byte has size 1 but decodes to 0.
    if (decodeRune(head, end - n, cp) != n || !isWhiteSpace(cp)) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::size_t lastCharSize(std::string_view s) noexcept {
  if (s.empty()) return 0;
  // A valid sequence is at most 4 bytes long, and its lead byte is never a continuation
  // byte, so the one that ends s, if any, starts within its last 4 bytes.
  for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    char32_t cp = 0;
    // The sequence must end exactly where s does. In C3 A9 A9 the try at n = 3 decodes only 2
    // bytes, so the last A9 counts alone.
    if (decodeRune(s, s.size() - n, cp) == n) return n;
  }
  return 1;
}

}  // namespace todo
