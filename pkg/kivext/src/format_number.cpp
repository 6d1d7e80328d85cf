// Numbers and padding for the formatter: %d, %x, %f, %e, %g with flags, width and precision.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "format_directive.hpp"

namespace kivext::format_detail {
namespace {

using Kind = FormatArg::Kind;

std::size_t codePoints(std::string_view s) noexcept {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The sign and magnitude of an integer argument, so INT64_MIN needs no special case.
struct Magnitude {
  bool negative;
  std::uint64_t value;
};

Magnitude magnitude(const FormatArg& arg) noexcept {
  if (arg.kind() == Kind::kSigned && arg.signedValue() < 0) {
    return {true, std::uint64_t{0} - static_cast<std::uint64_t>(arg.signedValue())};
  }
  if (arg.kind() == Kind::kSigned) return {false, static_cast<std::uint64_t>(arg.signedValue())};
  return {false, arg.unsignedValue()};
}

std::string digits(std::uint64_t v, int base, bool upper) {
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, r.ptr);
  if (upper) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

// Appends sign, prefix and digits, with the digits made at least precision long.
void appendInteger(std::string& out, const Directive& directive, bool negative,
                   std::string_view prefix, std::string d) {
  if (directive.precision > 0 && d.size() < static_cast<std::size_t>(directive.precision)) {
    d.insert(0, static_cast<std::size_t>(directive.precision) - d.size(), '0');
  }
  std::string body;
  if (negative) {
    body += '-';
  } else if (directive.plus) {
    body += '+';
  }
  body += prefix;
  const std::size_t signLength = body.size();
  body += d;
  // A precision fixes the digits, so zeros from the width would change the number's look.
  AppendPadded(out, body, directive, directive.zero && directive.precision < 0, signLength);
}

}  // namespace

void AppendPadded(std::string& out, std::string_view body, const Directive& directive, bool zeros,
                  std::size_t signLength) {
  const std::size_t n = codePoints(body);
  if (directive.width < 0 || n >= static_cast<std::size_t>(directive.width)) {
    out += body;
    return;
  }
  const std::size_t pad = static_cast<std::size_t>(directive.width) - n;
  if (directive.minus) {
    out += body;
    out.append(pad, ' ');
  } else if (zeros) {
    out += body.substr(0, signLength);
    out.append(pad, '0');
    out += body.substr(signLength);
  } else {
    out.append(pad, ' ');
    out += body;
  }
}

void AppendDecimal(std::string& out, const FormatArg& arg, const Directive& directive) {
  const Magnitude m = magnitude(arg);
  appendInteger(out, directive, m.negative, "", digits(m.value, 10, false));
}

void AppendHex(std::string& out, const FormatArg& arg, const Directive& directive, bool upper) {
  if (arg.kind() == Kind::kText) {
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    const char* hex = upper ? kUpper : kLower;
    std::string body;
    body.reserve(2 * arg.text().size());
    for (const char c : arg.text()) {
      const auto b = static_cast<unsigned char>(c);
      body += hex[b >> 4];
      body += hex[b & 0xF];
    }
    AppendPadded(out, body, directive);
    return;
  }
  const Magnitude m = magnitude(arg);
  appendInteger(out, directive, m.negative, directive.sharp ? (upper ? "0X" : "0x") : "",
                digits(m.value, 16, upper));
}

void AppendFloat(std::string& out, const FormatArg& arg, const Directive& directive, char verb) {
  double d = arg.doubleValue();
  if (arg.kind() == Kind::kSigned) d = static_cast<double>(arg.signedValue());
  if (arg.kind() == Kind::kUnsigned) d = static_cast<double>(arg.unsignedValue());
  const int precision = directive.precision < 0 ? 6 : directive.precision;
  const std::chars_format fmt = verb == 'f'   ? std::chars_format::fixed
                                : verb == 'e' ? std::chars_format::scientific
                                              : std::chars_format::general;
  // Room for the 309 integer digits of the largest double in fixed form, its sign and point,
  // and the asked-for decimals.
  std::string body(static_cast<std::size_t>(precision) + 330, '\0');
  std::size_t at = 0;
  if (directive.plus && !std::signbit(d)) body[at++] = '+';
  const std::to_chars_result r =
      std::to_chars(body.data() + at, body.data() + body.size(), d, fmt, precision);
  if (r.ec != std::errc()) {  // not reached with the room above; never show stray bytes
    body = "%!" + std::string(1, verb) + "(BADPREC)";
    out += body;
    return;
  }
  body.resize(static_cast<std::size_t>(r.ptr - body.data()));
  const bool sign = !body.empty() && (body[0] == '-' || body[0] == '+');
  // Zeros in front of "inf" or "nan" would read as a number.
  AppendPadded(out, body, directive, directive.zero && std::isfinite(d), sign ? 1 : 0);
}

}  // namespace kivext::format_detail
