// Encoding and decoding of frames: the one place where frame records become lines and lines
// become frame records. Stateless and safe to call from several threads at once.
//
// Purpose-built on the project's own JSON writer and reader rather than a common C++ JSON
// library: none of those keeps raw values byte for byte as received, turns each invalid UTF-8
// byte into U+FFFD the way the host expects, or matches keys exactly first and then under
// simple case folding. Each record's keys and omission rules are tabled once
// (record_tables.hpp) and both directions are generated from that table, with no
// intermediate tree.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

#include "extproto/records.hpp"

namespace extproto {

using kivext::Error;
using kivext::Result;
using kivext::Status;

// Returns the compact line of v with its line feed, or the writer's error and no bytes (only
// a present raw value that is not exactly one JSON value can fail). Defined for every record
// of records.hpp, both directions, so the host side (simulator, test harness) shares it, and
// for PanelRenderEncodedFromExt, which has no Decode.
template <class Record>
Result<std::string> Encode(const Record& v);

// Takes one piece of a line; a failure stops the encoding and is returned by it.
using PieceWriter = std::function<Status(std::string_view piece)>;

// The size past which EncodeInPieces hands a piece over: the default capacity of a pipe, so
// the reader can take one piece while the next is encoded.
inline constexpr std::size_t kPieceBytes = std::size_t{64} * 1024;

// Writes the same bytes as Encode through write, in consecutive pieces of about kPieceBytes
// (a longer string goes in one piece of its own size), so that a long line never sits in
// memory whole. A record that holds a raw value is encoded whole first and written in one
// piece, so a line that cannot be encoded writes nothing. Returns the encoder's error or the
// first failure of write; nothing is written after it.
template <class Record>
Status EncodeInPieces(const Record& v, const PieceWriter& write);

// The line of a panel render that has lines, cut where they go: head ends with the lines'
// opening bracket, tail starts with their closing one and ends with the line feed. A render
// whose lines are written as they are made is written as head, the lines, tail.
struct AroundLines {
  std::string head;
  std::string tail;
};
AroundLines EncodeAroundLines(const PanelRenderFromExt& v);  // v.Lines is not read

// The line of a tool result cut where the text of its content block `block` goes, in the
// same form: head ends with that text's opening quote, tail starts with its closing one. That
// block's text is not read; v.Content must hold it.
AroundLines EncodeAroundText(ToolResultFromExt v, std::size_t block);

// Returns the size Encode reserves for the line of v: exact when no text needs escaping.
template <class Record>
std::size_t EncodedSizeHint(const Record& v);

// Decodes one line (without its line feed) into a fresh Record: keys matched exactly, then
// under simple case folding; unknown keys ignored; a later key replaces an earlier one, but
// a later null leaves text and integers as they were; a line of only `null` gives an empty
// record. Fails, with a message saying where, on anything but one JSON object (or null) or on
// a value of the wrong kind. Defined for Frame and every record of records.hpp.
template <class Record>
Result<Record> Decode(std::string_view line);

// Where the envelope's decoding found each member of a line's object: its key, decoded, and
// its value's bytes. The reader loop reads each line twice, the envelope first; the record
// pass takes its members from here instead of reading and validating the line again.
class LineMembers {
 public:
  struct Member {
    std::string_view key;  // in the line, or in keys_ when it was decoded from escapes
    std::size_t begin;     // the value's bytes in the line, leading whitespace included
    std::size_t end;
  };

  // Records one member whose key is a view of the line's own bytes (a key with nothing to
  // decode), which last as long as the line.
  void AddKeyOfLine(std::string_view key, std::size_t begin, std::size_t end) noexcept {
    if (count_ == kMaxMembers) {
      complete_ = false;
      return;
    }
    members_[count_++] = Member{key, begin, end};
  }
  // Records one member whose key is a copy; past the room kept here, only that it did not fit.
  void Add(std::string_view key, std::size_t begin, std::size_t end) noexcept {
    if (count_ == kMaxMembers || key.size() > kKeyBytes - keyBytes_) {
      complete_ = false;
      return;
    }
    // Keys are a few bytes long: a plain loop beats a call of memcpy.
    char* at = keys_.data() + keyBytes_;
    for (std::size_t i = 0; i < key.size(); ++i) at[i] = key[i];
    keyBytes_ += key.size();
    members_[count_++] = Member{std::string_view(at, key.size()), begin, end};
  }
  // Whether every member fitted; when not, the record pass reads the line whole.
  bool complete() const noexcept { return complete_; }
  std::span<const Member> members() const noexcept { return {members_.data(), count_}; }

 private:
  static constexpr std::size_t kMaxMembers = 16;
  static constexpr std::size_t kKeyBytes = 256;
  std::array<Member, kMaxMembers> members_;
  std::array<char, kKeyBytes> keys_;
  std::size_t count_ = 0;
  std::size_t keyBytes_ = 0;
  bool complete_ = true;
};

// Decode<Frame>(line) (the same frame, or the same error), noting the members in members.
Result<Frame> DecodeEnvelope(std::string_view line, LineMembers& members);

// Decode<Record>(line) (the same record, or the same error) for a line whose envelope
// DecodeEnvelope decoded into envelope and members: the line is valid JSON then, so raw
// values are taken as they stand, only the members the record has are read, and the fields
// the envelope has too are moved from it. Defined for the records from the host.
template <class Record>
Result<Record> DecodeMembers(std::string_view line, const LineMembers& members, Frame&& envelope);

}  // namespace extproto
