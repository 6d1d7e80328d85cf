// The JSON writer of the protocol and of files kept by extensions.
//
// Purpose-built rather than taken from a common JSON library: the protocol needs raw values
// kept byte-exact apart from compaction, every invalid UTF-8 byte written as \ufffd, '<' '>'
// '&' and U+2028/U+2029 always escaped, and keys in the caller's order; no library found in
// Debian does all of that without an intermediate tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/result.hpp>

namespace kivext::json {

// Appends s as a JSON string literal: `"` and `\` escaped; \b \f \n \r \t; other bytes below
// 0x20 and '<' '>' '&' as \u00XX (lower-case hex); U+2028/U+2029 as \u2028/\u2029; each byte
// that is not part of a valid UTF-8 sequence as \ufffd; everything else as its own bytes.
void AppendString(std::string& out, std::string_view s);

// Appends raw in compact form: whitespace outside strings removed; inside strings '<' '>' '&'
// and U+2028/U+2029 escaped as above, every other byte kept. Fails, appending nothing, when
// raw is not exactly one valid JSON value (an empty one included).
Status AppendCompact(std::string& out, std::string_view raw);

// A streaming writer. With indent 0 the output is compact; with indent n each member or
// element stands on its own line, n spaces deeper than its container, members are written
// `"key": value`, and an empty container is written `[]` / `{}` on the line that opens it.
// Misuse (a value where a key is due, unbalanced ends) is a programming error.
class Writer {
 public:
  explicit Writer(int indent = 0) : indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(std::int64_t v);
  // Writes v in decimal, the whole unsigned 64-bit range included.
  void Uint(std::uint64_t v);
  // Writes v in the shortest form that reads back as the same double (2.0 as 2, 0.1 as
  // 0.1, 1e21 as 1e+21). JSON has no infinity or NaN: those are written as null.
  void Double(double v);
  void Bool(bool v);
  void Null();
  // Writes raw compacted (see AppendCompact); on failure writes nothing and returns it.
  Status Raw(std::string_view raw);

  const std::string& str() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }

 private:
  void beforeValue();
  void newline(std::size_t depth);

  struct Level {
    bool any = false;  // whether the container already holds a member or element
  };
  int indent_;
  bool afterKey_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

}  // namespace kivext::json
