// How error messages name a byte of the input.
#pragma once

#include <string>

namespace kivext::json::detail {

// Returns 'c' for a printable ASCII byte, else "byte 0xNN".
inline std::string DescribeByte(unsigned char c) {
  if (c > 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 0xF];
}

}  // namespace kivext::json::detail
