// The formatter behind Format, Errorf and Logf.
#include <kivext/format.hpp>

#include <charconv>
#include <cstddef>

namespace kivext {
namespace {

using Kind = FormatArg::Kind;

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
  // Reached only by a value outside the enumerators; the switch has no default.
  return "?";
}

template <class Number>
void appendNumber(std::string& out, Number n) {
  // Large enough for any 64-bit integer and for the shortest round-trip text of any double.
  char buf[64];
  // to_chars ignores the locale and writes no terminating NUL, so r.ptr marks the end of the text:
  // -7 appends two characters.
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// A bool does not count, although its value is read through unsignedValue(): %d given true yields
// "%!d(bool=true)".
bool isInteger(const FormatArg& arg) noexcept {
  return arg.kind() == Kind::kSigned || arg.kind() == Kind::kUnsigned;
}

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
  // Needs a non-empty rest; FormatArgs has already handled a '%' that ends the format.
  const auto lead = static_cast<unsigned char>(rest.front());
  std::size_t n = 1;
  if (lead >= 0xf0 && lead <= 0xf7) {
    n = 4;
  } else if (lead >= 0xe0) {
    // Bytes from 0xf8 up also land in this branch and count as one byte, as do stray continuation
    // bytes, which match no branch.
    n = lead <= 0xef ? 3 : 1;
  } else if (lead >= 0xc0) {
    n = 2;
  }
  // A character cut off by the end of the format gives only the bytes that are there.
  return n <= rest.size() ? n : rest.size();
}

void appendVerb(std::string& out, std::string_view verb, const FormatArg& arg) {
  // A multi-byte verb becomes NUL, which matches no case and so is reported as a mistake.
  const char v = verb.size() == 1 ? verb.front() : '\0';
  switch (v) {
    case 'v':
    case 's':
      appendNatural(out, arg);
      return;
    case 'd':
      if (isInteger(arg)) {
        appendNatural(out, arg);
      } else {
        appendMistake(out, verb, arg);
      }
      return;
    case 'q':
      if (arg.kind() == Kind::kText) {
        AppendQuoted(out, arg.text());
      } else {
        appendMistake(out, verb, arg);
      }
      return;
    default:
      appendMistake(out, verb, arg);
      return;
  }
}

}  // namespace

// Mistakes appear in the text instead of failing the call: "%d of %s" with only 3 gives "3 of
// %!s(MISSING)". Being noexcept, it ends the process if memory runs out.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) noexcept {
  std::string out;
  // The 16 bytes per argument are only a guess that saves reallocations; longer text still fits.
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
    // "50%" gives "50%!(NOVERB)". Leaving the loop here still lets unused arguments be reported
    // below.
    if (pct + 1 == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const std::string_view verb = format.substr(pct + 1, verbLength(format.substr(pct + 1)));
    i = pct + 1 + verb.size();
    // Tested before the argument count, so "%%" uses up no argument and works when none are left.
    if (verb == "%") {
      out += '%';
    } else if (next == args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
    } else {
      // The argument is consumed even when the verb does not suit it, so later verbs stay aligned
      // with theirs.
      appendVerb(out, verb, args[next++]);
    }
  }
  // "%d" with 1, 2 and "x" gives "1%!(EXTRA int=2, string=x)".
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
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters; as unsigned they are copied unchanged, which keeps UTF-8 text readable.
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
        if (b < 0x20 || b == 0x7f) {
          // Always two hex digits: byte 0x01 becomes \x01.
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
