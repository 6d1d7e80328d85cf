// The pull reader's cursor: whitespace, kinds, literals, containers and error texts.
#include <kivext/json/reader.hpp>
#include "reader_steps.hpp"

#include <string>

#include "byte_text.hpp"

namespace kivext::json {

// Gives the words used in mismatch messages. The return after the switch answers for a Kind value
// outside the six cases.
std::string_view KindName(Kind k) noexcept {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "boolean";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

// Takes an explicit offset because some callers have already moved pos_ on: ReadInt scans the
// whole number first, then reports the offset where it started.
Error Reader::errorAt(std::size_t offset, std::string_view what) const {
  std::string msg = "at offset " + std::to_string(offset) + ": ";
  msg.append(what);
  return Error{std::move(msg), ErrorCode::kDecode};
}

Error Reader::ErrorHere(std::string_view what) const {
  return errorAt(pos_, what);
}

Error Reader::errorEnd() const {
  return Error{"unexpected end of input at offset " + std::to_string(text_.size()),
               ErrorCode::kDecode};
}

// At the end of the text the message carries the text's length; otherwise it names the byte at
// pos_.
Error Reader::peekFailure() const {
  if (pos_ >= text_.size()) return errorEnd();
  return ErrorHere("expected a JSON value, found " +
                   detail::DescribeByte(static_cast<unsigned char>(text_[pos_])));
}

// On success pos_ must stand on the value's first byte: ReadBool and openContainer use text_[pos_]
// or step over it without looking again.
Status Reader::expectKind(Kind want, std::string_view wantName) {
  Result<Kind> k = Peek();
  if (!k) return k.error();
  if (*k == want) return {};
  return KindMismatch(wantName, *k);
}

Error Reader::KindMismatch(std::string_view expected, Kind found) const {
  // Only on the error path: a copy of the reader checks the value whole.
  Reader probe = *this;
  // A syntax fault inside the value wins over the mismatch: ReadBool on "[1,]" reports the missing
  // element at offset 3, not "expected boolean, found array". Because only the copy moves, the
  // mismatch is reported at the value's start.
  if (Status st = probe.Skip(); !st) return st.error();
  std::string what = "expected ";
  what.append(expected).append(", found ").append(KindName(found));
  return ErrorHere(what);
}

Status Reader::ReadNull() {
  if (Status st = expectKind(Kind::kNull, "null"); !st) return st;
  return scanLiteral("null");
}

Result<bool> Reader::ReadBool() {
  if (Status st = expectKind(Kind::kBool, "boolean"); !st) return st.error();
  // The first byte alone picks the word; scanLiteral then checks all of it, so "tru" fails as an
  // invalid literal.
  const bool value = text_[pos_] == 't';
  if (Status st = scanLiteral(value ? "true" : "false"); !st) return st.error();
  return value;
}

Status Reader::openContainer(Kind kind, std::string_view name) {
  if (Status st = expectKind(kind, name); !st) return st;
  // Checked before anything moves, so the offset is that of the bracket one level too deep. With a
  // limit of 3, the fourth open bracket fails.
  if (depth_ >= maxDepth_) {
    return ErrorHere("nesting deeper than " + std::to_string(maxDepth_) + " levels");
  }
  ++pos_;
  ++depth_;
  // One flag serves all levels. Opening sets it, so the first member needs no comma; closing
  // clears it, because the closed container was itself a member of its parent and a comma must
  // follow.
  firstMember_ = true;
  return {};
}

// Reads text_[pos_] unchecked, so callers first make sure that skipWhitespace found a byte.
bool Reader::closeContainer(char closer) {
  if (text_[pos_] != closer) return false;
  ++pos_;
  --depth_;
  firstMember_ = false;
  return true;
}

Result<bool> Reader::NextKey(std::string& key) {
  if (!skipWhitespace()) return errorEnd();
  // The closer is accepted only before a comma is consumed. In {"a":1,} the comma at offset 6 is
  // passed, and memberKey then rejects the '}' at offset 7.
  if (closeContainer('}')) return false;
  const char c = text_[pos_];
  const bool first = firstMember_;
  firstMember_ = false;
  if (!first) {
    if (c != ',') return ErrorHere("expected ',' or '}' after object member");
    ++pos_;
  }
  if (Status st = memberKey(&key, !first); !st) return st.error();
  return true;
}

// The key points into the text when it can be used as it stands, otherwise into scratch, so it
// must not be used after scratch changes.
Result<bool> Reader::NextKey(std::string_view& key, std::string& scratch) {
  if (!skipWhitespace()) return errorEnd();
  if (closeContainer('}')) return false;
  const char c = text_[pos_];
  const bool first = firstMember_;
  firstMember_ = false;
  if (!first) {
    if (c != ',') return ErrorHere("expected ',' or '}' after object member");
    ++pos_;
  }
  if (Status st = memberKeyView(key, scratch, !first); !st) return st.error();
  return true;
}

Status Reader::BeginArray() {
  return openContainer(Kind::kArray, "array");
}

Result<bool> Reader::NextElement() {
  if (!skipWhitespace()) return errorEnd();
  if (closeContainer(']')) return false;
  const char c = text_[pos_];
  const bool first = firstMember_;
  firstMember_ = false;
  // A first element is not checked here: in "[,1]" the read that follows rejects the comma.
  if (first) return true;
  if (c != ',') return ErrorHere("expected ',' or ']' after array element");
  ++pos_;
  if (!skipWhitespace()) return errorEnd();
  if (text_[pos_] == ']') return ErrorHere("expected array element after ','");
  return true;
}

Status Reader::Finish() {
  if (!skipWhitespace()) return {};
  return ErrorHere("expected end of input, found " +
                   detail::DescribeByte(static_cast<unsigned char>(text_[pos_])));
}

}  // namespace kivext::json
