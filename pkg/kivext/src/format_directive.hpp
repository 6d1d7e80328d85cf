// The parts of a formatting verb between '%' and its letter, and the renderings that use
// them; private to the formatter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <kivext/format.hpp>

namespace kivext::format_detail {

// Widths and precisions beyond this are refused ("%!(BADWIDTH)", "%!(BADPREC)"): a format
// text asking for a million spaces is a mistake, and padding it would cost memory.
inline constexpr int kMaxWidthOrPrecision = 1000;

struct Directive {
  bool minus = false;  // '-': pad on the right
  bool plus = false;   // '+': a sign on non-negative numbers too
  bool sharp = false;  // '#': 0x before hexadecimal
  bool zero = false;   // '0': pad numbers with zeros after their sign
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
};

// Appends body padded to directive.width characters (counted as UTF-8 code points). With zeros,
// they go after the first signLength bytes of body (a sign, or a 0x prefix).
void AppendPadded(std::string& out, std::string_view body, const Directive& directive,
                  bool zeros = false, std::size_t signLength = 0);

// %d of an integer argument; precision is the least number of digits.
void AppendDecimal(std::string& out, const FormatArg& arg, const Directive& directive);

// %x or %X (upper) of an integer (a '-' before the magnitude when negative) or of a text (two
// digits per byte).
void AppendHex(std::string& out, const FormatArg& arg, const Directive& directive, bool upper);

// %f, %e or %g of a number; precision 6 unless given, as C's printf does. An integer argument
// is shown as the double nearest to it.
void AppendFloat(std::string& out, const FormatArg& arg, const Directive& directive, char verb);

}  // namespace kivext::format_detail
