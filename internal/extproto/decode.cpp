// Decode: one pass of the pull reader over the line, filling the record's own members from
// its field table. Nothing is allocated but the decoded values themselves: strings are
// unescaped straight into the record, keys go into a per-thread scratch buffer, and the
// field path of an error is put together only once decoding has failed.
#include <string>
#include <utility>
#include <vector>

#include <kivext/json/reader.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"

namespace extproto {
namespace {

namespace json = kivext::json;
using json::Kind;

// The pull reader together with the line it reads, so the decoder can see the byte that
// starts the next value. Frames are compact, so that byte is usually right there and the
// common kinds skip a separate Peek; anything else (whitespace, null, a wrong kind) takes
// the general path through the reader.
class Reader : public json::Reader {
 public:
  explicit Reader(std::string_view text) noexcept : json::Reader(text), text_(text) {}
  char next() const noexcept { return offset() < text_.size() ? text_[offset()] : '\0'; }

 private:
  std::string_view text_;
};

// Where in the record a value stands: a chain on the stack, from the value to the top
// level. An element of a list has an index and no key.
struct PathNode {
  const PathNode* parent;
  std::string_view key;
  std::ptrdiff_t index = -1;
};

// Returns the node's path, e.g. `open_panel.lines[2]`.
std::string renderPath(const PathNode* node) {
  std::vector<const PathNode*> chain;
  for (; node != nullptr; node = node->parent) chain.push_back(node);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const PathNode* n = *it;
    if (n->index >= 0) {
      path += '[';
      path += std::to_string(n->index);
      path += ']';
    } else {
      if (!path.empty()) path += '.';
      path += n->key;
    }
  }
  return path;
}

// Prefixes the reader's error (which says at which offset) with the field path, if any.
Error at(const PathNode* node, const Error& err) {
  if (node == nullptr) return err;
  return Error{"field \"" + renderPath(node) + "\": " + err.message, kivext::ErrorCode::kDecode};
}

Error wrongKind(const Reader& rd, const PathNode* node, std::string_view expected, Kind found) {
  return at(node, rd.KindMismatch(expected, found));
}

// Peeks at the next value for the field at node, reporting a reader failure with its path.
Result<Kind> peek(Reader& rd, const PathNode* node) {
  Result<Kind> k = rd.Peek();
  if (!k) return at(node, k.error());
  return k;
}

Status wrap(const PathNode* node, Status st) {
  if (!st) return at(node, st.error());
  return st;
}

// Keys are read here rather than into a fresh string per member, so that a long key costs
// one allocation per thread, not one per line.
std::string& keyScratch() {
  thread_local std::string key;
  return key;
}

template <class Record>
Status decodeObject(Reader& rd, Record& r, const PathNode* node);

// ---- Values, one overload per value kind ----

// Text: null leaves it as it was.
Status decodeValue(Reader& rd, std::string& out, const PathNode* node) {
  if (rd.next() == '"') {
    if (Status st = rd.ReadString(out); !st) return at(node, st.error());
    return {};
  }
  Result<Kind> k = peek(rd, node);
  if (!k) return k.error();
  if (*k == Kind::kNull) return wrap(node, rd.ReadNull());
  if (*k != Kind::kString) return wrongKind(rd, node, "string", *k);
  return wrap(node, rd.ReadString(out));
}

// Integer: a whole decimal number within range; null leaves it as it was.
Status decodeValue(Reader& rd, std::int64_t& out, const PathNode* node) {
  const char c = rd.next();
  if (c != '-' && (c < '0' || c > '9')) {
    Result<Kind> k = peek(rd, node);
    if (!k) return k.error();
    if (*k == Kind::kNull) return wrap(node, rd.ReadNull());
    if (*k != Kind::kNumber) return wrongKind(rd, node, "integer", *k);
  }
  Result<std::int64_t> v = rd.ReadInt();
  if (!v) return at(node, v.error());
  out = *v;
  return {};
}

// Flag: null leaves it as it was.
Status decodeValue(Reader& rd, bool& out, const PathNode* node) {
  Result<Kind> k = peek(rd, node);
  if (!k) return k.error();
  if (*k == Kind::kNull) return wrap(node, rd.ReadNull());
  if (*k != Kind::kBool) return wrongKind(rd, node, "boolean", *k);
  Result<bool> v = rd.ReadBool();
  if (!v) return at(node, v.error());
  out = *v;
  return {};
}

// Raw: any value, byte for byte as it stands in the line (null gives the bytes `null`).
Status decodeValue(Reader& rd, RawJSON& out, const PathNode* node) {
  Result<std::string_view> v = rd.ReadRaw();
  if (!v) return at(node, v.error());
  out.bytes().assign(v->data(), v->size());
  return {};
}

// List: replaces what an earlier key gave; null empties it. A null element is an empty one.
template <class T>
Status decodeValue(Reader& rd, std::vector<T>& out, const PathNode* node) {
  Result<Kind> k = peek(rd, node);
  if (!k) return k.error();
  out.clear();
  if (*k == Kind::kNull) return wrap(node, rd.ReadNull());
  if (*k != Kind::kArray) return wrongKind(rd, node, "array", *k);
  if (Status st = rd.BeginArray(); !st) return at(node, st.error());
  for (std::ptrdiff_t i = 0;; ++i) {
    Result<bool> more = rd.NextElement();
    if (!more) return at(node, more.error());
    if (!*more) return {};
    PathNode elem{node, {}, i};
    T& e = out.emplace_back();
    if constexpr (kIsRecord<T>) {
      Result<Kind> ek = peek(rd, &elem);
      if (!ek) return ek.error();
      if (*ek == Kind::kNull) {
        if (Status st = rd.ReadNull(); !st) return at(&elem, st.error());
        continue;
      }
      if (*ek != Kind::kObject) return wrongKind(rd, &elem, "object", *ek);
      if (Status st = decodeObject(rd, e, &elem); !st) return st;
    } else {
      if (Status st = decodeValue(rd, e, &elem); !st) return st;
    }
  }
}

// Absent-or-present list, or absent-or-present nested record: null makes it absent; any
// other value replaces it whole.
template <class T>
Status decodeValue(Reader& rd, std::optional<T>& out, const PathNode* node) {
  Result<Kind> k = peek(rd, node);
  if (!k) return k.error();
  if (*k == Kind::kNull) {
    out.reset();
    return wrap(node, rd.ReadNull());
  }
  if constexpr (kIsRecord<T>) {
    if (*k != Kind::kObject) return wrongKind(rd, node, "object", *k);
    out.emplace();
    return decodeObject(rd, *out, node);
  } else {
    out.emplace();
    return decodeValue(rd, *out, node);
  }
}

// ---- Records ----

// Decodes the value of field index, found by walking the table at compile time; the record
// has a handful of fields, so a chain of comparisons is as fast as a jump table.
template <class Record, std::size_t I = 0>
Status decodeFieldAt(Reader& rd, Record& r, int index, const PathNode* parent) {
  if constexpr (I < kFieldCount<Record>) {
    if (index == static_cast<int>(I)) {
      const auto& f = std::get<I>(RecordTable<Record>::fields);
      PathNode node{parent, f.key};
      return decodeValue(rd, r.*f.member, &node);
    }
    return decodeFieldAt<Record, I + 1>(rd, r, index, parent);
  } else {
    return {};
  }
}

// Keys are a few bytes long: a plain loop beats a call of memcmp.
bool sameBytes(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Returns the index of the field that key fills, or -1. Frames are written in table order,
// so the field after the one matched last is tried first; keys are distinct, so an exact
// match there is the one MatchField would find.
template <class Record>
int matchKey(std::string_view key, std::size_t expected) noexcept {
  static_assert(HasDistinctKeys<Record>(), "keys must be distinct");
  if (expected < kFieldCount<Record> && sameBytes(key, kKeys<Record>[expected])) {
    return static_cast<int>(expected);
  }
  return json::MatchField(key, kKeys<Record>);
}

// Reads the members of the object that starts next; the caller has peeked at it.
template <class Record>
Status decodeObject(Reader& rd, Record& r, const PathNode* node) {
  if (Status st = rd.BeginObject(); !st) return at(node, st.error());
  std::string& key = keyScratch();
  std::size_t expected = 0;
  for (;;) {
    Result<bool> more = rd.NextKey(key);
    if (!more) return at(node, more.error());
    if (!*more) return {};
    const int index = matchKey<Record>(key, expected);
    if (index < 0) {
      // Unknown keys are ignored, but their values must still be valid JSON.
      if (Status st = rd.Skip(); !st) {
        PathNode unknown{node, key};
        return at(&unknown, st.error());
      }
      continue;
    }
    expected = static_cast<std::size_t>(index) + 1;
    if (Status st = decodeFieldAt(rd, r, index, node); !st) return st;
  }
}

// Fills the record of a fresh result, so a decoded record is never moved.
template <class Record>
Status decodeLine(std::string_view line, Record& r) {
  Reader rd(line);
  Result<Kind> k = rd.Peek();
  if (!k) return k.error();
  if (*k == Kind::kNull) {
    if (Status st = rd.ReadNull(); !st) return st;
  } else if (*k == Kind::kObject) {
    if (Status st = decodeObject(rd, r, nullptr); !st) return st;
  } else {
    return wrongKind(rd, nullptr, "object", *k);
  }
  return rd.Finish();
}

}  // namespace

template <class Record>
Result<Record> Decode(std::string_view line) {
  Result<Record> out{Record{}};
  if (Status st = decodeLine(line, *out); !st) out = st.error();
  return out;
}

#define EXTPROTO_INSTANTIATE_DECODE(R) template Result<R> Decode<R>(std::string_view);
EXTPROTO_FOR_EACH_RECORD(EXTPROTO_INSTANTIATE_DECODE)
#undef EXTPROTO_INSTANTIATE_DECODE

}  // namespace extproto
