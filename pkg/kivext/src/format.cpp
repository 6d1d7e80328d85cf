// The formatter behind Format, Errorf and Logf.
#include <kivext/format.hpp>

#include <charconv>
#include <cstddef>

#include "format_directive.hpp"

namespace kivext {
namespace {

using Kind = FormatArg::Kind;
using format_detail::Directive;

// The switch has no default, so a compiler can warn when a new Kind is left out; the last return
// covers a value outside the enumerators.
std::string_view kindName(Kind kind) noexcept {
  switch (kind) {
    case Kind::kText:
      return "string";
    case Kind::kSigned:
      return "int";
    case Kind::kUnsigned:
      return "uint";
    case Kind::kBool:
      return "bool";
    case Kind::kDouble:
      return "double";
  }
  return "?";
}

template <class Number>
void appendNumber(std::string& out, Number n) {
  // Large enough for any 64-bit integer and for the shortest round-trip text of any double.
  char buf[64];
  // to_chars ignores the locale and writes no terminating NUL, so the text ends at r.ptr.
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// A bool does not count as an integer, so %d of true is a mistake, "%!d(bool=true)".
bool isInteger(const FormatArg& arg) noexcept {
  return arg.kind() == Kind::kSigned || arg.kind() == Kind::kUnsigned;
}

// Renders without flags, width or precision. Mistakes rely on this to show the argument plainly,
// and appendValue pads the result itself.
void appendNatural(std::string& out, const FormatArg& arg) {
  switch (arg.kind()) {
    case Kind::kText:
      out += arg.text();
      return;
    case Kind::kSigned:
      appendNumber(out, arg.signedValue());
      return;
    case Kind::kUnsigned:
      appendNumber(out, arg.unsignedValue());
      return;
    case Kind::kBool:
      // A bool travels in the unsigned value, where nonzero means true.
      out += arg.unsignedValue() != 0 ? "true" : "false";
      return;
    case Kind::kDouble:
      appendNumber(out, arg.doubleValue());
      return;
  }
}

// Appends "kind=text", the way a mistake shows its argument.
void appendKindAndValue(std::string& out, const FormatArg& arg) {
  out += kindName(arg.kind());
  out += '=';
  appendNatural(out, arg);
}

// For example, %d given the text "hi" appends "%!d(string=hi)", so the error is visible in the
// output and formatting goes on.
void appendMistake(std::string& out, std::string_view verb, const FormatArg& arg) {
  out += "%!";
  out += verb;
  out += '(';
  appendKindAndValue(out, arg);
  out += ')';
}

// The verb is the whole character after '%', so a multi-byte character shows intact in a
// mistake instead of being cut into invalid UTF-8.
std::size_t verbLength(std::string_view rest) noexcept {
  // rest must not be empty; FormatArgs checks for the end of the format before it calls this.
  const auto lead = static_cast<unsigned char>(rest.front());
  std::size_t n = 1;
  if (lead >= 0xf0 && lead <= 0xf7) {
    n = 4;
  } else if (lead >= 0xe0) {
    n = lead <= 0xef ? 3 : 1;
  } else if (lead >= 0xc0) {
    n = 2;
  }
  // A sequence cut off by the end of the format yields the bytes that are left, so the caller
  // never steps past the end.
  return n <= rest.size() ? n : rest.size();
}

// Returns s cut to at most max code points.
std::string_view truncated(std::string_view s, int max) noexcept {
  // A negative max means no precision was given, while 0 cuts everything.
  if (max < 0) return s;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes are not counted, so the cut falls just before a lead byte: "héllo" with
    // max 2 stops at byte 3 and gives "hé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen == static_cast<std::size_t>(max)) return s.substr(0, i);
    ++seen;
  }
  return s;
}

// %v and %s: a text cut to the precision, an integer as %d, a double with a precision as %g.
void appendValue(std::string& out, const Directive& directive, const FormatArg& arg) {
  if (isInteger(arg)) {
    format_detail::AppendDecimal(out, arg, directive);
  } else if (arg.kind() == Kind::kDouble && directive.precision >= 0) {
    format_detail::AppendFloat(out, arg, directive, 'g');
  } else if (arg.kind() == Kind::kText) {
    format_detail::AppendPadded(out, truncated(arg.text(), directive.precision), directive);
  } else {
    // What remains is a bool, or a double without precision, which keeps its shortest round-trip
    // text.
    std::string body;
    appendNatural(body, arg);
    // Only a double takes zeros, placed after its minus sign: %06v of -1.5 gives "-001.5". A bool
    // is padded with spaces.
    format_detail::AppendPadded(out, body, directive, directive.zero && arg.kind() == Kind::kDouble,
                                !body.empty() && body[0] == '-' ? 1 : 0);
  }
}

void appendVerb(std::string& out, std::string_view verb, const Directive& directive,
                const FormatArg& arg) {
  // A multi-byte verb becomes '\0', which matches no case and so ends as a mistake with its bytes
  // intact.
  const char v = verb.size() == 1 ? verb.front() : '\0';
  const bool number = isInteger(arg) || arg.kind() == Kind::kDouble;
  switch (v) {
    case 'v':
    case 's':
      appendValue(out, directive, arg);
      return;
    case 'd':
      if (isInteger(arg)) return format_detail::AppendDecimal(out, arg, directive);
      // Leaving the switch means the verb does not suit the argument's kind; every successful case
      // returns before the mistake below.
      break;
    case 'x':
    case 'X':
      if (isInteger(arg) || arg.kind() == Kind::kText) {
        return format_detail::AppendHex(out, arg, directive, v == 'X');
      }
      break;
    case 'f':
    case 'e':
    case 'g':
      if (number) return format_detail::AppendFloat(out, arg, directive, v);
      break;
    case 'q':
      if (arg.kind() == Kind::kText) {
        std::string body;
        // The text is cut before it is quoted, so the precision counts source characters and
        // cannot split an escape. The width, applied afterwards, does count the quotes and
        // escapes.
        AppendQuoted(body, truncated(arg.text(), directive.precision));
        return format_detail::AppendPadded(out, body, directive);
      }
      break;
    default:
      break;
  }
  appendMistake(out, verb, arg);
}

// Reads a width or precision at format[i...]; returns -2 when it is beyond the bound.
int readCount(std::string_view format, std::size_t& i) noexcept {
  int n = 0;
  bool over = false;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // Once the bound is passed n stays put, at most 10009, so a long run of digits cannot overflow
    // it. The digits are still consumed, or the next one would be taken for the verb.
    if (!over) n = n * 10 + (format[i] - '0');
    over = over || n > format_detail::kMaxWidthOrPrecision;
    ++i;
  }
  // No digits at all gives 0, so "%.f" asks for precision 0.
  return over ? -2 : n;
}

// Reads the flags, width and precision that start at format[i], leaving i at the verb.
// A width or precision beyond the bound shows as a mistake and is left out.
Directive readDirective(std::string_view format, std::size_t& i, std::string& out) {
  Directive directive;
  // Flags may come in any order and repeat. Leading zeros end here as a flag, which is why a width
  // starts at '1': "%08.3f" reads as zero, width 8, precision 3.
  for (; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '-') {
      directive.minus = true;
    } else if (c == '+') {
      directive.plus = true;
    } else if (c == '#') {
      directive.sharp = true;
    } else if (c == '0') {
      directive.zero = true;
    } else {
      break;
    }
  }
  if (i < format.size() && format[i] >= '1' && format[i] <= '9') {
    directive.width = readCount(format, i);
    if (directive.width == -2) {
      // The note goes out before the value, which then prints unpadded: "%2000d" of 5 gives
      // "%!(BADWIDTH)5".
      out += "%!(BADWIDTH)";
      directive.width = -1;
    }
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    directive.precision = readCount(format, i);
    if (directive.precision == -2) {
      out += "%!(BADPREC)";
      directive.precision = -1;
    }
  }
  return directive;
}

}  // namespace

// Arguments are used strictly in order. Mistakes in the format appear in the result instead of
// being reported, and since the function is noexcept, a failed allocation ends the process.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) noexcept {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out += format.substr(i);
      break;
    }
    out += format.substr(i, pct - i);
    i = pct + 1;
    const Directive directive = readDirective(format, i, out);
    // This must come before the verb is read, because verbLength looks at the first byte of what
    // is left.
    if (i == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const std::string_view verb = format.substr(i, verbLength(format.substr(i)));
    i += verb.size();
    // "%%" uses up no argument, and any flags or width between the two signs have no effect.
    if (verb == "%") {
      out += '%';
    } else if (next == args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
    } else {
      appendVerb(out, verb, directive, args[next++]);
    }
  }
  // Leftover arguments are listed after the text: "a" with a signed 1 and the text "b" gives
  // "a%!(EXTRA int=1, string=b)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k != next) out += ", ";
      appendKindAndValue(out, args[k]);
    }
    out += ')';
  }
  return out;
}

void AppendQuoted(std::string& out, std::string_view s) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : s) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the "< 0x20" test
    // below, so the comparison and the shift use the unsigned value.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Control bytes become exactly two hex digits, high half first, so 0x1b shows as \x1b.
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
        if (b < 0x20 || b == 0x7f) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace kivext
