// Skipping and capturing whole values: one iterative pass that validates any JSON value with
// an explicit stack of open containers, so deep nesting costs no call stack.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <kivext/json/reader.hpp>
#include "byte_text.hpp"
#include "reader_steps.hpp"

namespace kivext::json {
namespace {

// One bit per open container (object or array). Room for the default depth limit is kept on
// the call stack, so skipping allocates nothing unless a caller raised the limit and the
// input really nests deeper.
class ContainerStack {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  void push(bool isObject) {
    const std::size_t i = size_++;
    std::uint64_t* word;
    if (i < kInlineBits) {
      word = &inline_[i / 64];
    } else {
      const std::size_t j = (i - kInlineBits) / 64;
      if (j == spill_.size()) spill_.push_back(0);
      word = &spill_[j];
    }
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    *word = isObject ? (*word | bit) : (*word & ~bit);
  }

  bool topIsObject() const noexcept {
    const std::size_t i = size_ - 1;
    const std::uint64_t word = i < kInlineBits ? inline_[i / 64] : spill_[(i - kInlineBits) / 64];
    return (word >> (i % 64)) & 1;
  }

  void pop() noexcept { --size_; }

 private:
  static constexpr std::size_t kInlineWords = (kDefaultMaxDepth + 63) / 64;
  static constexpr std::size_t kInlineBits = kInlineWords * 64;
  std::array<std::uint64_t, kInlineWords> inline_;  // bits are written before they are read
  std::vector<std::uint64_t> spill_;
  std::size_t size_ = 0;
};

}  // namespace

// The loop keeps its place in a local pointer and writes pos_ back only where a step out of
// line needs it (an error, a string with escapes, a number other than a plain integer): kept
// in the reader, the place would be stored and loaded again at every byte.
Status Reader::Skip() {
  // Most skipped values are strings; they need no stack.
  if (skipWhitespace() && text_[pos_] == '"') return skipString();
  const auto* const base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const end = base + text_.size();
  const auto* p = base + pos_;
  const auto here = [&] { pos_ = static_cast<std::size_t>(p - base); };
  // Returns whether a byte remains after the whitespace at p.
  const auto space = [&] {
    while (p != end && *p <= ' ' && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p != end;
  };
  // At the opening quote: past the closing one.
  const auto string = [&]() -> Status {
    const auto* const q = detail::FindStringSpecial<false>(p + 1, end);
    if (q != end && *q == '"') {
      p = q + 1;
      return {};
    }
    Status st = skipStringFrom(static_cast<std::size_t>(q - base));
    p = base + pos_;
    return st;
  };
  // Past word when it stands at p; word's size is known here, so the comparison is inline.
  const auto literal = [&]<std::size_t N>(const char(&word)[N]) {
    if (static_cast<std::size_t>(end - p) < N - 1 || std::memcmp(p, word, N - 1) != 0) return false;
    p += N - 1;
    return true;
  };
  ContainerStack open;
  for (;;) {
    // A value is due here; after it, either another value or an object key.
    bool keyDue = false;
    bool afterComma = false;
    if (!space()) return errorEnd();
    const unsigned char c = *p;
    if (c == '"') {
      if (Status st = string(); !st) return st;
    } else if (c == '{' || c == '[') {
      if (static_cast<std::size_t>(depth_) + open.size() >= static_cast<std::size_t>(maxDepth_)) {
        here();
        return ErrorHere("nesting deeper than " + std::to_string(maxDepth_) + " levels");
      }
      ++p;
      const bool isObject = c == '{';
      if (!space()) return errorEnd();
      if (*p != (isObject ? '}' : ']')) {
        open.push(isObject);
        if (!isObject) continue;
        keyDue = true;
      } else {
        ++p;  // an empty container is a complete value
      }
    } else if (c >= '1' && c <= '9') {
      // A plain integer is done here; anything else is read again by the number grammar.
      const auto* const first = p;
      do ++p;
      while (p != end && *p >= '0' && *p <= '9');
      if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) {
        p = first;
        here();
        bool integral = false;
        if (Status st = scanNumber(integral); !st) return st;
        p = base + pos_;
      }
    } else if (!(c == 't' && literal("true")) && !(c == 'f' && literal("false")) &&
               !(c == 'n' && literal("null"))) {
      // Any other number, an invalid literal or no value at all: skipScalar reads it or names
      // the fault.
      here();
      if (Status st = skipScalar(); !st) return st;
      p = base + pos_;
    }

    // A value is complete: close containers until one continues with ','.
    while (!keyDue) {
      if (open.empty()) {
        here();
        return {};
      }
      if (!space()) return errorEnd();
      const unsigned char d = *p;
      const bool inObject = open.topIsObject();
      if (d == (inObject ? '}' : ']')) {
        ++p;
        open.pop();
        continue;
      }
      if (d != ',') {
        here();
        return ErrorHere(inObject ? "expected ',' or '}' after object member"
                                  : "expected ',' or ']' after array element");
      }
      ++p;
      if (!inObject) {
        if (!space()) return errorEnd();
        if (*p == ']') {
          here();
          return ErrorHere("expected array element after ','");
        }
        break;
      }
      keyDue = true;
      afterComma = true;
    }

    // The key of a member and its ':'.
    if (keyDue) {
      if (!space()) return errorEnd();
      if (*p != '"') {
        here();
        return ErrorHere(afterComma ? "expected string key after ','"
                                    : "expected string key or '}'");
      }
      if (Status st = string(); !st) return st;
      if (!space()) return errorEnd();
      if (*p != ':') {
        here();
        return ErrorHere("expected ':' after object key");
      }
      ++p;
    }
  }
}

Status Reader::skipScalar() {
  const char c = text_[pos_];
  switch (c) {
    case 't':
      return scanLiteral("true");
    case 'f':
      return scanLiteral("false");
    case 'n':
      return scanLiteral("null");
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    bool integral = false;
    return scanNumber(integral);
  }
  return ErrorHere("expected a JSON value, found " +
                   detail::DescribeByte(static_cast<unsigned char>(c)));
}

Result<std::string_view> Reader::ReadRaw() {
  if (!skipWhitespace()) return errorEnd();
  const std::size_t start = pos_;
  if (Status st = Skip(); !st) return st.error();
  return text_.substr(start, pos_ - start);
}

}  // namespace kivext::json
