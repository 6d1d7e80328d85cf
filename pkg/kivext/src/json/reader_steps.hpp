// The reader's string and key steps, inline for the reader's own sources: they are private to
// Reader and lean on the byte scanner, which is not part of the installed headers. Left to
// itself Clang keeps these steps out of line, hence the attribute.
#pragma once

#include <cstddef>
#include <string>

#include <kivext/json/reader.hpp>
#include "string_scan.hpp"

namespace kivext::json {

// Strings without escapes, control bytes or non-ASCII bytes are the common case: one scan
// for the closing quote, then one copy.
[[gnu::always_inline]] inline Status Reader::skipString() {
  const auto* const base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const end = base + text_.size();
  const auto* const p = detail::FindStringSpecial<false>(base + pos_ + 1, end);
  if (p != end && *p == '"') {
    pos_ = static_cast<std::size_t>(p + 1 - base);
    return {};
  }
  return skipStringFrom(static_cast<std::size_t>(p - base));
}

[[gnu::always_inline]] inline Status Reader::decodeString(std::string& out) {
  const auto* const base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const end = base + text_.size();
  const auto* const start = base + pos_ + 1;  // past the opening quote
  const auto* const p = detail::FindStringSpecial<true>(start, end);
  out.clear();
  out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  if (p != end && *p == '"') {
    pos_ = static_cast<std::size_t>(p + 1 - base);
    return {};
  }
  return decodeStringFrom(out, static_cast<std::size_t>(p - base));
}

[[gnu::always_inline]] inline Status Reader::memberKey(std::string* key, bool afterComma) {
  if (!skipWhitespace()) return errorEnd();
  if (text_[pos_] != '"') {
    return ErrorHere(afterComma ? "expected string key after ','" : "expected string key or '}'");
  }
  if (Status st = key ? decodeString(*key) : skipString(); !st) return st;
  if (!skipWhitespace()) return errorEnd();
  if (text_[pos_] != ':') return ErrorHere("expected ':' after object key");
  ++pos_;
  return {};
}

[[gnu::always_inline]] inline Status Reader::memberKeyView(std::string_view& key,
                                                           std::string& scratch, bool afterComma) {
  if (!skipWhitespace()) return errorEnd();
  if (text_[pos_] != '"') {
    return ErrorHere(afterComma ? "expected string key after ','" : "expected string key or '}'");
  }
  const auto* const base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const start = base + pos_ + 1;
  const auto* const p = detail::FindStringSpecial<true>(start, base + text_.size());
  if (p != base + text_.size() && *p == '"') {
    key =
        std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    pos_ = static_cast<std::size_t>(p + 1 - base);
  } else {
    if (Status st = decodeString(scratch); !st) return st;
    key = scratch;
  }
  if (!skipWhitespace()) return errorEnd();
  if (text_[pos_] != ':') return ErrorHere("expected ':' after object key");
  ++pos_;
  return {};
}

}  // namespace kivext::json
