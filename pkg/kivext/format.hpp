// A small type-safe formatter for the verbs %v, %q, %d, %s and %%, so format texts such as
// "load todos: %v" stay word for word, and for what authors type in log lines beside them:
// %f, %e, %g, %x, flags, width and precision. It never throws: an unknown verb, a missing
// argument or an extra argument shows visibly in the output instead.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <kivext/raw_json.hpp>
#include <kivext/result.hpp>

namespace kivext {

// One argument of Format, captured by reference to its text or by value for numbers.
// Only lives for the duration of one Format call.
class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kBool, kDouble };

  FormatArg(std::string_view s) noexcept : kind_(Kind::kText), text_(s) {}
  FormatArg(const std::string& s) noexcept : kind_(Kind::kText), text_(s) {}
  FormatArg(const char* s) noexcept : kind_(Kind::kText), text_(s ? s : "<nil>") {}
  FormatArg(const Error& e) noexcept : kind_(Kind::kText), text_(e.message) {}
  FormatArg(const RawJSON& r) noexcept : kind_(Kind::kText), text_(r.bytes()) {}
  FormatArg(const std::exception& e) noexcept : kind_(Kind::kText), text_(e.what()) {}
  FormatArg(bool b) noexcept : kind_(Kind::kBool), u_(b ? 1 : 0) {}
  FormatArg(char c) = delete;  // ambiguous: a character or a small number
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>,
                                      int> = 0>
  FormatArg(I i) noexcept {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kSigned;
      s_ = static_cast<std::int64_t>(i);
    } else {
      kind_ = Kind::kUnsigned;
      u_ = static_cast<std::uint64_t>(i);
    }
  }
  FormatArg(double d) noexcept : kind_(Kind::kDouble), d_(d) {}

  Kind kind() const noexcept { return kind_; }
  std::string_view text() const noexcept { return text_; }
  std::int64_t signedValue() const noexcept { return s_; }
  std::uint64_t unsignedValue() const noexcept { return u_; }
  double doubleValue() const noexcept { return d_; }

 private:
  Kind kind_ = Kind::kText;
  std::string_view text_;
  std::int64_t s_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
};

// Returns format with each verb replaced by the next argument:
//   %v  natural text (a string as is, an integer in decimal, a double in its shortest
//       round-trip form, an error or exception its message, a bool true/false)
//   %s  a string unchanged (other kinds as with %v)
//   %d  a decimal integer
//   %x  an integer in lower-case hexadecimal ('-' before the magnitude when negative), or a
//       string two hex digits per byte; %X the same in upper case
//   %f  a number in fixed notation, %e in scientific, %g in the shorter of the two, each with
//       6 digits of precision unless one is given, as C's printf; integers are taken too
//   %q  a double-quoted string: `"` and `\` escaped, \n \t \r, other control bytes
//       (below 0x20, and 0x7f) as \xNN in lower-case hex, every other byte as it is
//   %%  a literal percent sign
// Between '%' and the verb: the flags '-' (pad on the right), '+' (a sign on non-negative
// numbers), '#' (0x before %x), '0' (pad numbers with zeros after the sign); a width, the
// least number of characters (code points), padded with spaces on the left; and a precision
// '.N': decimals for %f and %e, significant digits for %g (and for a double under %v), the
// least number of digits for %d and %x, the most characters of a string. Widths and
// precisions above 1000 are refused ("%!(BADWIDTH)", "%!(BADPREC)").
// Mistakes are visible, each naming the argument's kind (string, int, uint, bool, double)
// and its %v text: "%!d(string=x)" for a kind the verb does not take (%d and %x take
// integers, %x strings too, %f %e %g numbers, %q strings), "%!z(string=x)" for an unknown
// verb (it uses up its argument), "%!v(MISSING)" for a verb without an argument,
// "%!(NOVERB)" for a '%' that ends the format, and "%!(EXTRA string=x, int=1)" for the
// arguments no verb used.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) noexcept;

// Writes s as %q does, appending to out.
void AppendQuoted(std::string& out, std::string_view s) noexcept;

namespace detail {

// Whether Format can print a T. One static_assert per argument type, so a type it cannot
// print fails with this message (its instantiation names T) and nothing from deeper down.
template <class T>
constexpr bool formattable() {
  static_assert(!std::is_same_v<T, char>,
                "kivext::Format cannot print a char: it could be a character or a small number. "
                "Pass std::string(1, c) for %s/%q/%v or int(c) for %d/%x/%v.");
  static_assert(std::is_same_v<T, char> || std::is_constructible_v<FormatArg, const T&>,
                "kivext::Format (and Logf, Errorf) cannot print this type (the compiler names it T "
                "beside this error). %v prints strings, integers, doubles, bools, Errors, "
                "exceptions and RawJSON; %s and %q take strings, Errors, exceptions and "
                "RawJSON; %d and %x take integers (%x strings too); %f, %e and %g take numbers. "
                "Pass one of those: a text you build, or a container's elements one by one.");
  return std::is_constructible_v<FormatArg, const T&>;
}

}  // namespace detail

template <class... Args>
std::string Format(std::string_view format, const Args&... args) noexcept {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(format, {});
  } else if constexpr ((detail::formattable<Args>() && ...)) {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatArgs(format, list);
  } else {
    return {};
  }
}

}  // namespace kivext
