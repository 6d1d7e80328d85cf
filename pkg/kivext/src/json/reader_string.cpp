// Strings: validating them in place, and decoding escapes and UTF-8 into the caller's buffer.
#include <string>

#include <kivext/json/reader.hpp>
#include "byte_text.hpp"
#include "reader_steps.hpp"
#include "utf8.hpp"

namespace kivext::json {
namespace {

// Returns -1 for a byte that is no hex digit, which cannot be mistaken for a digit's value of 0 to
// 15.
int HexValue(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits at p: their value, -1 when a byte is no hex digit, or -2 when the
// text ends before four digits.
long Hex4(const unsigned char* p, const unsigned char* end) noexcept {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    if (p + i == end) return -2;
    const int d = HexValue(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Expects a code point from 0 to 0x10FFFF that is no surrogate; decodeStringFrom sorts surrogates
// out first. The lead byte holds the top bits and each further byte six more: 0x20AC becomes E2 82
// AC.
void AppendUtf8(std::string& out, long cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

bool IsSimpleEscape(unsigned char c) noexcept {
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    default:
      return false;
  }
}

// Call only after IsSimpleEscape has accepted c, since the default case would pass an unknown
// letter through unchanged.
char SimpleEscapeValue(unsigned char c) noexcept {
  switch (c) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return static_cast<char>(c);  // '"', '\\' and '/' stand for themselves
  }
}

}  // namespace

// Continues from the byte where the quick scan stopped, which may be the end of the text. Nothing
// is decoded, but escapes are checked as strictly as in decodeStringFrom, so both reject the same
// ones.
Status Reader::skipStringFrom(std::size_t from) {
  const auto* const base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const end = base + text_.size();
  const auto* p = base + from;
  for (;;) {
    p = detail::FindStringSpecial<false>(p, end);
    if (p == end) return errorEnd();
    if (*p == '"') {
      pos_ = static_cast<std::size_t>(p + 1 - base);
      return {};
    }
    // Set before the checks so that an error names the backslash or control byte itself. After a
    // good escape the value is simply overwritten later.
    pos_ = static_cast<std::size_t>(p - base);
    if (*p != '\\')
      return ErrorHere("unescaped control character " + detail::DescribeByte(*p) + " in string");
    if (end - p < 2) return errorEnd();
    if (IsSimpleEscape(p[1])) {
      // Both bytes are passed together, so an escaped quote is not taken for the closing one.
      p += 2;
      continue;
    }
    if (p[1] != 'u') return ErrorHere("invalid escape in string");
    const long cp = Hex4(p + 2, end);
    if (cp == -2) return errorEnd();
    if (cp < 0) return ErrorHere("invalid \\u escape in string");
    p += 6;
  }
}

// Appends to out, which already holds the plain text before from. On an error out keeps what was
// decoded so far.
Status Reader::decodeStringFrom(std::string& out, std::size_t from) {
  const auto* const base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const end = base + text_.size();
  const auto* p = base + from;
  for (;;) {
    // Copy the longest run of bytes that stand for themselves in one piece.
    const auto* run = p;
    for (;;) {
      p = detail::FindStringSpecial<true>(p, end);
      if (p == end || *p < 0x80) break;
      const std::size_t n = detail::Utf8SequenceLength(p, end);
      // A length of 0 marks a byte that starts no valid sequence. It ends the run and is replaced
      // below, while valid sequences stay in the run and are copied with it.
      if (n == 0) break;
      p += n;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) return errorEnd();
    const unsigned char c = *p;
    if (c == '"') {
      pos_ = static_cast<std::size_t>(p + 1 - base);
      return {};
    }
    pos_ = static_cast<std::size_t>(p - base);
    if (c >= 0x80) {  // a byte that is not part of valid UTF-8
      out.append(detail::kReplacementUtf8);
      // Advances a single byte, so the bytes after a bad one are judged afresh and may still form
      // valid text.
      ++p;
      continue;
    }
    if (c != '\\') {
      return ErrorHere("unescaped control character " + detail::DescribeByte(c) + " in string");
    }
    if (end - p < 2) return errorEnd();
    if (IsSimpleEscape(p[1])) {
      out.push_back(SimpleEscapeValue(p[1]));
      p += 2;
      continue;
    }
    if (p[1] != 'u') return ErrorHere("invalid escape in string");
    const long cp = Hex4(p + 2, end);
    if (cp == -2) return errorEnd();
    if (cp < 0) return ErrorHere("invalid \\u escape in string");
    p += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate counts only with a low surrogate escape right after it; otherwise it
      // is one U+FFFD and whatever follows is read on its own.
      if (end - p >= 2 && p[0] == '\\' && p[1] == 'u') {
        const long low = Hex4(p + 2, end);
        // Hex4's -1 and -2 also fall outside this range. The high surrogate is then replaced, p
        // stays on the second backslash, and the next round reports the malformed escape there.
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
          p += 6;
          continue;
        }
      }
      out.append(detail::kReplacementUtf8);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A low surrogate that arrives here had no high one directly before it.
      out.append(detail::kReplacementUtf8);
    } else {
      AppendUtf8(out, cp);
    }
  }
}

Status Reader::ReadString(std::string& out) {
  // Without a quote at pos_, expectKind serves to build the error, either for the end of the text
  // or for another kind, and out is left untouched.
  if (!skipWhitespace() || text_[pos_] != '"') return expectKind(Kind::kString, "string");
  return decodeString(out);
}

}  // namespace kivext::json
