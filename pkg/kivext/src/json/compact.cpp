// Compaction of raw values: validate with the reader, then copy without whitespace outside
// strings, escaping inside strings the characters that frames never carry bare, and writing
// each byte that is not part of valid UTF-8 as \ufffd, as text fields do, so that every
// frame is UTF-8.
#include <string>
#include <string_view>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>
#include "utf8.hpp"

namespace kivext::json {
namespace {

bool IsWhitespace(unsigned char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Copies the string whose opening quote is at p and returns the position past its closing
// quote. The text is already known to be valid, so every escape is complete and the closing
// quote exists before end.
const unsigned char* CopyString(std::string& out, const unsigned char* p,
                                const unsigned char* end) {
  const unsigned char* run = p;
  ++p;
  for (;;) {
    const unsigned char c = *p;
    if (c == '"') break;
    if (c == '\\') {
      p += 2;  // the escaped byte is kept; \u's hex digits follow as plain bytes
      continue;
    }
    const char* esc = nullptr;
    std::size_t len = 1;
    if (c == '<') {
      esc = "\\u003c";
    } else if (c == '>') {
      esc = "\\u003e";
    } else if (c == '&') {
      esc = "\\u0026";
    } else if (c >= 0x80) {
      len = detail::Utf8SequenceLength(p, end);
      if (len == 0) {
        esc = "\\ufffd";
        len = 1;
      } else if (len == 3 && detail::IsLineOrParagraphSeparator(p)) {
        esc = p[2] == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        p += len;
        continue;
      }
    }
    if (esc == nullptr) {
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out.append(esc);
    p += len;
    run = p;
  }
  ++p;
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  return p;
}

}  // namespace

Status AppendCompact(std::string& out, std::string_view raw) {
  Reader reader(raw);
  if (Status st = reader.Skip(); !st) return st;
  if (Status st = reader.Finish(); !st) return st;

  detail::ReserveMore(out, raw.size());
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  const auto* const end = p + raw.size();
  while (p < end) {
    if (*p == '"') {
      p = CopyString(out, p, end);
      continue;
    }
    if (IsWhitespace(*p)) {
      ++p;
      continue;
    }
    const auto* run = p;
    while (p < end && *p != '"' && !IsWhitespace(*p)) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  }
  return {};
}

}  // namespace kivext::json
