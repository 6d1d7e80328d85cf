// Numbers: the JSON number grammar, whole numbers read as 64-bit integers, and any number read
// as a double.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include <kivext/json/reader.hpp>

namespace kivext::json {
namespace {

bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// For a valid JSON number that a double cannot hold: whether it is too close to zero (rather
// than too large), judged by the power of ten of its first non-zero digit.
bool BelowDoubleRange(std::string_view num) noexcept {
  std::size_t i = num[0] == '-' ? 1 : 0;
  std::int64_t power = 0;
  bool found = false;
  for (; i < num.size() && IsDigit(num[i]); ++i) {
    if (found) {
      ++power;
    } else if (num[i] != '0') {
      found = true;
    }
  }
  if (i < num.size() && num[i] == '.') {
    for (++i; i < num.size() && IsDigit(num[i]); ++i) {
      if (found) continue;
      --power;
      found = num[i] != '0';
    }
  }
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    const bool negative = num[i] == '-';
    if (num[i] == '-' || num[i] == '+') ++i;
    // Far beyond any double's range either way; the bound keeps the sum from overflowing.
    std::int64_t exp = 0;
    for (; i < num.size(); ++i) {
      if (exp < 1000000) exp = exp * 10 + (num[i] - '0');
    }
    power += negative ? -exp : exp;
  }
  return power < 0;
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

Result<WholeNumber> Reader::ReadWhole() {
  if (Status st = expectKind(Kind::kNumber, "integer"); !st) return st.error();
  const std::size_t start = pos_;
  bool integral = false;
  if (Status st = scanNumber(integral); !st) return st.error();
  if (!integral) return errorAt(start, "expected integer, found number with fraction or exponent");
  WholeNumber out;
  out.text = text_.substr(start, pos_ - start);
  std::size_t i = start;
  out.negative = text_[i] == '-';
  if (out.negative) ++i;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < pos_; ++i) {
    const auto d = static_cast<std::uint64_t>(text_[i] - '0');
    if (out.magnitude > (kMax - d) / 10) {
      out.fits = false;
      out.magnitude = 0;
      break;
    }
    out.magnitude = out.magnitude * 10 + d;
  }
  return out;
}

Result<double> Reader::ReadDouble() {
  if (Status st = expectKind(Kind::kNumber, "number"); !st) return st.error();
  const std::size_t start = pos_;
  bool integral = false;
  if (Status st = scanNumber(integral); !st) return st.error();
  const std::string_view num = text_.substr(start, pos_ - start);
  double d = 0;
  const std::from_chars_result r = std::from_chars(num.data(), num.data() + num.size(), d);
  if (r.ec == std::errc::result_out_of_range && BelowDoubleRange(num)) {
    return num[0] == '-' ? -0.0 : 0.0;
  }
  if (r.ec != std::errc() || r.ptr != num.data() + num.size()) {
    return errorAt(start, "expected number, found number outside the range of a double");
  }
  return d;
}

}  // namespace kivext::json
