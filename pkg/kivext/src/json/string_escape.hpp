// The escaping of JSON string literals written through a pointer into room made beforehand:
// the one core of AppendString, and of the runtime's own encoders that escape many short
// texts into one buffer (a panel's lines). Private to the libraries and their benchmarks.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "utf8.hpp"

namespace kivext::json::detail {

// The most one input byte becomes: \u00XX for a control byte, \ufffd for an invalid byte.
inline constexpr std::size_t kMaxEscapedPerByte = 6;

enum : std::uint8_t { kPlainByte = 0, kEscapeByte = 1, kNonAsciiByte = 2 };

// Byte classes: plain bytes are copied as they are, escape bytes are ASCII written as an
// escape, non-ASCII bytes start a sequence that is checked for UTF-8 validity.
constexpr std::array<std::uint8_t, 256> MakeEscapeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscapeByte;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = kEscapeByte;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kNonAsciiByte;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kEscapeClasses = MakeEscapeClasses();

inline char* PutBytes(char* d, std::string_view bytes) noexcept {
  std::memcpy(d, bytes.data(), bytes.size());
  return d + bytes.size();
}

inline char* PutAsciiEscape(char* d, unsigned char c) noexcept {
  switch (c) {
    case '"':
      return PutBytes(d, "\\\"");
    case '\\':
      return PutBytes(d, "\\\\");
    case '\b':
      return PutBytes(d, "\\b");
    case '\f':
      return PutBytes(d, "\\f");
    case '\n':
      return PutBytes(d, "\\n");
    case '\r':
      return PutBytes(d, "\\r");
    case '\t':
      return PutBytes(d, "\\t");
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  return PutBytes(d, std::string_view(esc, sizeof esc));
}

// Copies the plain bytes at the start of [p, end) to d, sixteen at a time while sixteen are
// left, and advances both past them: stops at the first block that holds a byte to escape or
// a non-ASCII byte, with both pointing at that block's first such byte. A block is stored whole
// before it is checked, which the room for the worst case of the bytes left allows. Every save
// and every render escapes each todo's text, and most texts are plain ASCII, so this is the
// escaping's hot loop. The vector types are the compilers' own (GCC and Clang), which lower to
// the target's vector instructions or to plain words.
inline void CopyPlainBlocks(char*& d, const unsigned char*& p, const unsigned char* end) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    using Block = signed char __attribute__((vector_size(16)));
    const auto splat = [](char c) {
      const auto b = static_cast<signed char>(c);
      return Block{b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b};
    };
    const Block kSpace = splat(' ');
    const Block kQuote = splat('"');
    const Block kBackslash = splat('\\');
    const Block kLess = splat('<');
    const Block kGreater = splat('>');
    const Block kAmp = splat('&');
    while (end - p >= 16) {
      Block v;
      std::memcpy(&v, p, sizeof v);
      std::memcpy(d, p, sizeof v);
      // Signed, a control byte and every byte from 0x80 up compare below a space.
      const Block hit = (v < kSpace) | (v == kQuote) | (v == kBackslash) | (v == kLess) |
                        (v == kGreater) | (v == kAmp);
      std::uint64_t halves[2];
      std::memcpy(halves, &hit, sizeof halves);
      if ((halves[0] | halves[1]) == 0) {
        p += 16;
        d += 16;
        continue;
      }
      const int first =
          halves[0] != 0 ? std::countr_zero(halves[0]) / 8 : 8 + std::countr_zero(halves[1]) / 8;
      p += first;
      d += first;
      return;
    }
  }
}

// Writes s escaped, without quotes, to d, which has room for kMaxEscapedPerByte bytes per byte
// of s, and returns the end of what it wrote: `"` and `\` escaped; \b \f \n \r \t; other bytes
// below 0x20 and '<' '>' '&' as \u00XX; U+2028/U+2029 as \u2028/\u2029; each byte that is not
// part of a valid UTF-8 sequence as \ufffd. Plain runs are crossed a block at a time, their
// last bytes one at a time: crossing those in words measured slower on the key press.
//
// A text written in parts comes out the same as whole unless a part after the first starts
// with a continuation byte (0x80 to 0xBF): a sequence cut there is valid, or U+2028, only
// whole.
inline char* EscapeTo(char* d, std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    CopyPlainBlocks(d, p, end);
    while (p < end && kEscapeClasses[*p] == kPlainByte) *d++ = static_cast<char>(*p++);
    if (p == end) break;
    if (kEscapeClasses[*p] == kEscapeByte) {
      d = PutAsciiEscape(d, *p++);
      continue;
    }
    const std::size_t n = Utf8SequenceLength(p, end);
    if (n == 0) {
      d = PutBytes(d, "\\ufffd");
      p += 1;
    } else if (n == 3 && IsLineOrParagraphSeparator(p)) {
      d = PutBytes(d, p[2] == 0xA8 ? "\\u2028" : "\\u2029");
      p += 3;
    } else {
      for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<char>(p[i]);
      d += n;
      p += n;
    }
  }
  return d;
}

}  // namespace kivext::json::detail
