// String literals: the escaping that every frame and every saved file uses.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "utf8.hpp"
#include "writer.hpp"

namespace kivext::json {
namespace {

enum : std::uint8_t { kPlain = 0, kEscape = 1, kNonAscii = 2 };

// Byte classes: kPlain bytes are copied in runs, kEscape bytes are ASCII written as an escape,
// kNonAscii bytes start a sequence that is checked for UTF-8 validity.
constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kNonAscii;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(esc, sizeof esc);
}

// Returns the first byte in [p, end) that is not kPlain, or end. Texts are mostly plain
// ASCII, and every save and every render escapes each todo's text, so the plain runs are
// crossed eight bytes at a time: each word gets a mask with the high bit set in every byte
// that needs a look. A subtraction may borrow and mark a byte above a real hit, but never one
// below the lowest, so on a little-endian machine the lowest set bit names the first one.
const unsigned char* SkipPlain(const unsigned char* p, const unsigned char* end) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto equalTo = [](std::uint64_t w, unsigned char c) {
    const std::uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x;
  };
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t hit =
          (w | ((w - kOnes * 0x20) & ~w) | equalTo(w, '"') | equalTo(w, '\\') | equalTo(w, '<') |
           equalTo(w, '>') | equalTo(w, '&')) &
          kHigh;
      if (hit != 0) return p + std::countr_zero(hit) / 8;
      p += 8;
    }
  }
  while (p < end && kClasses[*p] == kPlain) ++p;
  return p;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  detail::ReserveMore(out, s.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  const auto* run = p;  // start of the bytes not yet copied
  auto flush = [&] { out.append(reinterpret_cast<const char*>(run), p - run); };
  while (p < end) {
    const std::uint8_t cls = kClasses[*p];
    if (cls == kPlain) {
      p = SkipPlain(p + 1, end);
      continue;
    }
    if (cls == kNonAscii) {
      const std::size_t n = detail::Utf8SequenceLength(p, end);
      if (n != 0 && !(n == 3 && detail::IsLineOrParagraphSeparator(p))) {
        p += n;
        continue;
      }
      flush();
      if (n == 0) {
        out.append("\\ufffd");
        p += 1;
      } else {
        out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
        p += 3;
      }
      run = p;
      continue;
    }
    flush();
    AppendAsciiEscape(out, *p);
    run = ++p;
  }
  flush();
  out.push_back('"');
}

}  // namespace kivext::json
