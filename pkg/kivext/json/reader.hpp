// The JSON reader of the protocol and of files kept by extensions: a single-pass pull reader
// over one text, with no intermediate tree. Strings are unescaped into the caller's buffer;
// raw values are handed out as views of the exact input bytes.
//
// Conventions: whitespace is space, tab, line feed and carriage return only; integers are
// whole decimal numbers within the signed 64-bit range (no fraction, no exponent), while a
// double takes any number; in strings
// each byte that is not part of valid UTF-8, and each unpaired surrogate escape, becomes
// U+FFFD; nesting deeper than the reader's limit (default 10000) is an error, never a stack
// overflow. Every error message says where the text went wrong: "at offset N: what" (for
// example "at offset 9: expected string, found number"), or "unexpected end of input at
// offset N". After an error the reader's position is unspecified; callers stop there.
//
// A Reader views the text without copying it (the text must outlive the reader and the views
// ReadRaw returns) and is used by one thread at a time. It allocates nothing of its own,
// except that skipping input nested deeper than the default limit, under a raised limit,
// keeps the extra levels on the heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

namespace kivext::json {

inline constexpr int kDefaultMaxDepth = 10000;

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// Returns "null", "boolean", "number", "string", "array" or "object".
std::string_view KindName(Kind k) noexcept;

// A whole decimal number as its sign and magnitude, so that integers of every width are read
// from one form. fits is false when the magnitude passes 2^64 - 1 (magnitude is then 0).
struct WholeNumber {
  bool negative = false;
  bool fits = true;
  std::uint64_t magnitude = 0;
  std::string_view text;  // the number as it stands in the text
};

class Reader {
 public:
  explicit Reader(std::string_view text, int maxDepth = kDefaultMaxDepth) noexcept
      : text_(text), maxDepth_(maxDepth) {}

  // Returns the kind of the next value, skipping whitespace, without consuming it. Fails at
  // the end of the text or on a byte that starts no value.
  Result<Kind> Peek();

  Status ReadNull();
  Result<bool> ReadBool();
  // Reads a whole decimal number within the signed 64-bit range.
  Result<std::int64_t> ReadInt();
  // Reads a whole decimal number of any size as its sign and magnitude; a fraction or an
  // exponent fails as for ReadInt. The caller checks the range of the integer it fills.
  Result<WholeNumber> ReadWhole();
  // Reads any number (1, 1.0, 1e3) as the nearest double. A number too close to zero for a
  // double reads as zero; one too large for it is an error.
  Result<double> ReadDouble();
  // Reads a string, unescaped, into out (replacing its content).
  Status ReadString(std::string& out);
  // Consumes one whole value, validating it, and returns its exact bytes.
  Result<std::string_view> ReadRaw();
  // Consumes one whole value, validating it.
  Status Skip();

  // Object members: BeginObject, then NextKey until it returns false; after each key the
  // caller reads (or skips) exactly one value.
  Status BeginObject();
  Result<bool> NextKey(std::string& key);
  // The same with the key as a view: of the text itself when the key has nothing to decode,
  // else of scratch, which holds it decoded. Saves the copy of each key where a view will do.
  Result<bool> NextKey(std::string_view& key, std::string& scratch);
  // Array elements: BeginArray, then NextElement until it returns false; after each true the
  // caller reads (or skips) exactly one value.
  Status BeginArray();
  Result<bool> NextElement();

  // Succeeds when nothing but whitespace remains.
  Status Finish();

  std::size_t offset() const noexcept { return pos_; }

  // Returns the byte at the reader's position, or '\0' at the end, skipping no whitespace: a
  // look at the value that comes next in compact input, cheaper than Peek. A binder reads the
  // value at once when the byte says it is of the kind wanted, and calls Peek only otherwise.
  char NextByte() const noexcept { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // Returns an error "at offset N: what" for the current position.
  Error ErrorHere(std::string_view what) const;

  // Returns the error for a value of kind found standing where expected was due: the value's
  // own fault when it is not valid JSON (so "tru" is an invalid literal, not a boolean), else
  // "at offset N: expected <expected>, found <kind>".
  Error KindMismatch(std::string_view expected, Kind found) const;

 private:
  // Skips whitespace; returns whether a byte remains.
  bool skipWhitespace() noexcept;
  Error errorAt(std::size_t offset, std::string_view what) const;
  Error errorEnd() const;
  // The error of a Peek that found no value.
  Error peekFailure() const;
  // Fails unless the next value has kind want ("expected want, found other").
  Status expectKind(Kind want, std::string_view wantName);
  // Enters the object or array that must come next, within the depth limit.
  Status openContainer(Kind kind, std::string_view name);
  // At the next byte: consumes closer and leaves the container; false when it is not there.
  bool closeContainer(char closer);
  Status scanLiteral(std::string_view word);
  // Consumes a literal or a number (whatever value starts with none of '"', '{', '[').
  Status skipScalar();
  // Scans a number by the JSON grammar; integral tells whether it has no fraction or exponent.
  Status scanNumber(bool& integral);
  // At the opening quote: consume the string, validating it, or decode it into out.
  // These three are defined in the reader's own sources (reader_steps.hpp), the only place
  // that calls them.
  inline Status skipString();
  inline Status decodeString(std::string& out);
  // The same, from offset from within the string, where a byte needs more than copying.
  Status skipStringFrom(std::size_t from);
  Status decodeStringFrom(std::string& out, std::size_t from);
  // After '{' or ',' in an object: the key (decoded into key, or skipped when null) and ':'.
  inline Status memberKey(std::string* key, bool afterComma);
  // The same, the key as NextKey's view.
  inline Status memberKeyView(std::string_view& key, std::string& scratch, bool afterComma);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int maxDepth_;
  bool firstMember_ = false;  // the container just opened has not had a member yet
};

namespace detail {

// The kind of value each byte starts, as a Kind, or -1 for a byte that starts none.
inline constexpr auto kValueStart = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  t['{'] = static_cast<signed char>(Kind::kObject);
  t['['] = static_cast<signed char>(Kind::kArray);
  t['"'] = static_cast<signed char>(Kind::kString);
  t['t'] = t['f'] = static_cast<signed char>(Kind::kBool);
  t['n'] = static_cast<signed char>(Kind::kNull);
  t['-'] = static_cast<signed char>(Kind::kNumber);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<signed char>(Kind::kNumber);
  return t;
}();

}  // namespace detail

// The per-token steps are inline: a frame is a few dozen tokens, and a call per step costs
// as much as the step itself.

inline bool Reader::skipWhitespace() noexcept {
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c > ' ' || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) return true;
    ++pos_;
  }
  return false;
}

inline Result<Kind> Reader::Peek() {
  if (skipWhitespace()) {
    const signed char k = detail::kValueStart[static_cast<unsigned char>(text_[pos_])];
    if (k >= 0) return static_cast<Kind>(k);
  }
  return peekFailure();
}

// '{' at the reader's place within the depth limit is the common case; anything else takes
// the checks of openContainer.
inline Status Reader::BeginObject() {
  if (pos_ < text_.size() && text_[pos_] == '{' && depth_ < maxDepth_) {
    ++pos_;
    ++depth_;
    firstMember_ = true;
    return {};
  }
  return openContainer(Kind::kObject, "object");
}

inline Status Reader::scanLiteral(std::string_view word) {
  if (text_.size() - pos_ < word.size() || text_.compare(pos_, word.size(), word) != 0) {
    return ErrorHere("invalid literal");
  }
  pos_ += word.size();
  return {};
}

// Returns the index in fields of the field that key fills: the first exact match, else the
// first match under simple case folding (ASCII letters without case, and U+212A KELVIN SIGN
// as 'k', U+017F LATIN SMALL LETTER LONG S as 's'); -1 when none matches.
int MatchField(std::string_view key, std::span<const std::string_view> fields) noexcept;

// Returns whether a and b are equal under simple case folding (see MatchField).
bool EqualFold(std::string_view a, std::string_view b) noexcept;

}  // namespace kivext::json
