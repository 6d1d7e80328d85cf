// Numbers: the JSON number grammar, and whole numbers read as 64-bit integers.
#include <cstdint>
#include <limits>

#include "reader.hpp"

namespace kivext::json {
namespace {

bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

}  // namespace

Status Reader::scanNumber(bool& integral) {
  integral = true;
  const std::size_t n = text_.size();
  auto digits = [&] {
    while (pos_ < n && IsDigit(text_[pos_])) ++pos_;
  };
  if (text_[pos_] == '-') ++pos_;
  if (pos_ == n) return errorEnd();
  if (text_[pos_] == '0') {
    ++pos_;
    // "01" would be two numbers in a row; name the fault where it is.
    if (pos_ < n && IsDigit(text_[pos_])) return ErrorHere("invalid number: leading zero");
  } else if (IsDigit(text_[pos_])) {
    digits();
  } else {
    return ErrorHere("invalid number: expected a digit");
  }
  if (pos_ < n && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ == n) return errorEnd();
    if (!IsDigit(text_[pos_])) return ErrorHere("invalid number: expected a digit after '.'");
    digits();
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ == n) return errorEnd();
    if (!IsDigit(text_[pos_])) return ErrorHere("invalid number: expected a digit in exponent");
    digits();
  }
  return {};
}

Result<std::int64_t> Reader::ReadInt() {
  if (Status st = expectKind(Kind::kNumber, "integer"); !st) return st.error();
  const std::size_t start = pos_;
  bool integral = false;
  if (Status st = scanNumber(integral); !st) return st.error();
  if (!integral) return errorAt(start, "expected integer, found number with fraction or exponent");
  std::size_t i = start;
  const bool negative = text_[i] == '-';
  if (negative) ++i;
  // Accumulate the magnitude unsigned: INT64_MIN's magnitude does not fit in int64.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (; i < pos_; ++i) {
    const auto d = static_cast<std::uint64_t>(text_[i] - '0');
    if (magnitude > (limit - d) / 10) {
      return errorAt(start, "expected integer, found number outside the signed 64-bit range");
    }
    magnitude = magnitude * 10 + d;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Negate in unsigned arithmetic, then convert: well defined for INT64_MIN too.
  return static_cast<std::int64_t>(~magnitude + 1);
}

}  // namespace kivext::json
