// Key matching: exact first, then simple case folding.
//
// Field names are ASCII, and the only non-ASCII code points whose simple case folding is an
// ASCII letter are U+212A KELVIN SIGN (to 'k') and U+017F LATIN SMALL LETTER LONG S (to 's'),
// so folding ASCII letters plus those two is exact for every key against a field name.
#include <string_view>

#include <kivext/json/reader.hpp>

namespace kivext::json {
namespace {

// Returns the folded form of the character at s[i] and moves i past it. Other bytes stand for
// themselves, which compares non-ASCII text exactly.
inline unsigned char FoldNext(std::string_view s, std::size_t& i) noexcept {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c >= 'A' && c <= 'Z') {
    ++i;
    return static_cast<unsigned char>(c + ('a' - 'A'));
  }
  if (c == 0xE2 && s.size() - i >= 3 && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
      static_cast<unsigned char>(s[i + 2]) == 0xAA) {
    i += 3;
    return 'k';
  }
  if (c == 0xC5 && s.size() - i >= 2 && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
    i += 2;
    return 's';
  }
  ++i;
  return c;
}

// Keys are a few bytes long: a plain loop beats a call of memcmp per field.
inline bool SameBytes(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldNext(a, i) != FoldNext(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

int MatchField(std::string_view key, std::span<const std::string_view> fields) noexcept {
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (SameBytes(key, fields[f])) return static_cast<int>(f);
  }
  if (key.empty()) return -1;  // the empty field, if any, matched exactly above
  const auto first = static_cast<unsigned char>(key[0]);
  for (std::size_t f = 0; f < fields.size(); ++f) {
    // Two ASCII bytes fold alike only if they are equal once 0x20 is set in both, which
    // rules out most fields at their first byte.
    const std::string_view field = fields[f];
    if (!field.empty() && first < 0x80 && static_cast<unsigned char>(field[0]) < 0x80 &&
        (first | 0x20) != (static_cast<unsigned char>(field[0]) | 0x20)) {
      continue;
    }
    if (EqualFold(key, field)) return static_cast<int>(f);
  }
  return -1;
}

}  // namespace kivext::json
