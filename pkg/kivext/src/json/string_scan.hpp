// Finding the end of a run of string bytes that stand for themselves, sixteen bytes at a time
// where the machine has SSE2 (every x86-64), else eight. Strings in frames are mostly plain
// ASCII, so the reader spends most of its time here.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivext::json::detail {

// ASCII bytes that a string holds as they are: not '"', not '\\', not a control character.
constexpr std::array<bool, 256> MakePlainAscii() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}
inline constexpr std::array<bool, 256> kPlainAscii = MakePlainAscii();

// Bytes that validation passes over: everything but '"', '\\' and control characters. Raw
// bytes that are not valid UTF-8 are accepted; decoding turns them into U+FFFD.
constexpr std::array<bool, 256> MakeSkippable() {
  std::array<bool, 256> t = kPlainAscii;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  return t;
}
inline constexpr std::array<bool, 256> kSkippable = MakeSkippable();

// Returns the first byte in [p, end) that is '"', '\\' or a control byte, or (when kHighToo) a
// byte of 0x80 or above; end when there is none.
//
// Each word gets a mask with the high bit set in every byte that is a hit. The subtractions
// may borrow, which can mark a byte above a real hit, but never one below the lowest hit, so
// on a little-endian machine the lowest set bit names the first hit exactly. Elsewhere the
// word is only a filter and the byte loop finds the hit.
template <bool kHighToo>
inline const unsigned char* FindStringSpecial(const unsigned char* p,
                                              const unsigned char* end) noexcept {
#if defined(__SSE2__)
  // Only whole blocks within the text are loaded, so nothing past its end is read.
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\\')));
    if constexpr (kHighToo) {
      // As signed bytes, those of 0x80 and above are negative: one test finds them and the
      // control bytes.
      hit = _mm_or_si128(hit, _mm_cmplt_epi8(w, _mm_set1_epi8(0x20)));
    } else {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w));
    }
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t slash = w ^ (kOnes * '\\');
    std::uint64_t hit =
        ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
    if constexpr (kHighToo) hit |= w;
    hit &= kHigh;
    if (hit != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return p + std::countr_zero(hit) / 8;
      } else {
        break;
      }
    }
    p += 8;
  }
  const auto& plain = kHighToo ? kPlainAscii : kSkippable;
  while (p < end && plain[*p]) ++p;
  return p;
}

}  // namespace kivext::json::detail
