// Encode: writes a record straight into its line from the record's field table, with no
// intermediate tree. Keys need no escaping (record_tables.hpp checks them), so they are
// copied as they stand. EncodeInPieces runs the same code and hands the line over in pieces.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include <kivext/json/writer.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/resource_records.hpp"

namespace extproto {
namespace {

namespace json = kivext::json;

// ---- Emptiness, as the omission rule sees it ----

bool isEmpty(const std::string& v) {
  return v.empty();
}
bool isEmpty(std::int64_t v) {
  return v == 0;
}
bool isEmpty(bool v) {
  return !v;
}
bool isEmpty(const RawJSON& v) {
  return v.empty();
}
bool isEmpty(const EncodedStrings& v) {
  return v.count == 0;
}

// Stands for the lines of a render that are written around: "[]", with the place of the
// first line noted.
struct LinesSlot {
  mutable std::size_t at = 0;
  bool operator==(const LinesSlot&) const = default;
};
bool isEmpty(const LinesSlot&) {
  return false;
}
template <class T>
bool isEmpty(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool isEmpty(const std::optional<T>& v) {
  if constexpr (kIsRecord<T>) {
    return !v.has_value();
  } else {
    return !v.has_value() || isEmpty(*v);
  }
}

// A record held whole (a prompt message's content) is always written.
template <class T>
requires kIsRecord<T>
bool isEmpty(const T&) {
  return false;
}

// ---- Size estimate, so the line is allocated once in the common case ----

template <class Record>
std::size_t sizeHint(const Record& r);

std::size_t valueHint(const std::string& v) {
  return v.size() + 2;
}
std::size_t valueHint(std::int64_t) {
  return 20;
}
std::size_t valueHint(bool) {
  return 5;
}
std::size_t valueHint(const RawJSON& v) {
  return v.empty() ? 4 : v.bytes().size();
}
std::size_t valueHint(const EncodedStrings& v) {
  return v.bytes.size() + 2;
}
template <class T>
std::size_t valueHint(const std::vector<T>& v) {
  std::size_t n = 2;
  for (const T& e : v) {
    if constexpr (kIsRecord<T>) {
      n += sizeHint(e) + 1;
    } else {
      n += valueHint(e) + 1;
    }
  }
  return n;
}
template <class T>
std::size_t valueHint(const std::optional<T>& v) {
  if (!v) return 4;
  if constexpr (kIsRecord<T>) {
    return sizeHint(*v);
  } else {
    return valueHint(*v);
  }
}

template <class T>
requires kIsRecord<T> std::size_t valueHint(const T& v) {
  return sizeHint(v);
}

template <class Record>
std::size_t sizeHint(const Record& r) {
  return std::apply(
      [&](const auto&... f) {
        return (std::size_t{2} + ... + (f.key.size() + 4 + valueHint(r.*f.member)));
      },
      RecordTable<Record>::fields);
}

// ---- The line being written ----

// Bytes collect in buf. With a writer set, buf is handed over whenever a value ends past
// kPieceBytes, so a long line never sits in memory whole: only the values of one piece do
// (a single long string goes out in one piece of its own size).
struct Out {
  std::string buf;
  const PieceWriter* write = nullptr;

  Status valueEnded() {
    if (write == nullptr || buf.size() < kPieceBytes) return {};
    return flush();
  }
  Status flush() {
    Status st = (*write)(buf);
    buf.clear();
    return st;
  }
  // Appends bytes that are already encoded; a long run goes to the writer as it stands,
  // after what came before it, rather than through buf.
  Status appendEncoded(std::string_view bytes) {
    if (write == nullptr || bytes.size() < kPieceBytes) {
      buf += bytes;
      return {};
    }
    if (Status st = flush(); !st) return st;
    return (*write)(bytes);
  }
};

// ---- Values ----

template <class Record>
Status appendObject(Out& out, const Record& r);

Status appendValue(Out& out, const std::string& v, std::string_view) {
  json::AppendString(out.buf, v);
  return {};
}

Status appendValue(Out& out, std::int64_t v, std::string_view) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.buf.append(buf, res.ptr);
  return {};
}

Status appendValue(Out& out, bool v, std::string_view) {
  out.buf += v ? "true" : "false";
  return {};
}

// The strings are encoded already: only the brackets are added.
Status appendValue(Out& out, const EncodedStrings& v, std::string_view) {
  out.buf += '[';
  if (Status st = out.appendEncoded(v.bytes); !st) return st;
  out.buf += ']';
  return {};
}

Status appendValue(Out& out, const LinesSlot& v, std::string_view) {
  out.buf += '[';
  v.at = out.buf.size();
  out.buf += ']';
  return {};
}

// An absent raw value is null; a present one must be exactly one JSON value.
Status appendValue(Out& out, const RawJSON& v, std::string_view key) {
  if (v.empty()) {
    out.buf += "null";
    return {};
  }
  Status st = json::AppendCompact(out.buf, v.bytes());
  if (!st) {
    return Error{"field \"" + std::string(key) + "\": " + st.error().message,
                 kivext::ErrorCode::kEncode};
  }
  return {};
}

template <class T>
Status appendValue(Out& out, const std::vector<T>& v, std::string_view key) {
  out.buf += '[';
  bool first = true;
  for (const T& e : v) {
    if (!first) out.buf += ',';
    first = false;
    Status st;
    if constexpr (kIsRecord<T>) {
      st = appendObject(out, e);
    } else {
      st = appendValue(out, e, key);
    }
    if (!st) return st;
    if (st = out.valueEnded(); !st) return st;
  }
  out.buf += ']';
  return {};
}

template <class T>
Status appendValue(Out& out, const std::optional<T>& v, std::string_view key) {
  if (!v) {
    out.buf += "null";
    return {};
  }
  if constexpr (kIsRecord<T>) {
    return appendObject(out, *v);
  } else {
    return appendValue(out, *v, key);
  }
}

template <class T>
requires kIsRecord<T> Status appendValue(Out& out, const T& v, std::string_view) {
  return appendObject(out, v);
}

// ---- Records ----

template <class Record, class Member>
Status appendField(Out& out, const Record& r, const Field<Record, Member>& f, bool& first) {
  const Member& v = r.*f.member;
  if (f.omit == Omit::kWhenEmpty && isEmpty(v)) return {};
  if (!first) out.buf += ',';
  first = false;
  out.buf += '"';
  out.buf += f.key;
  out.buf += "\":";
  if (Status st = appendValue(out, v, f.key); !st) return st;
  return out.valueEnded();
}

template <class Record>
Status appendObject(Out& out, const Record& r) {
  out.buf += '{';
  bool first = true;
  Status st;
  std::apply([&](const auto&... f) { ((st = appendField(out, r, f, first)) && ...); },
             RecordTable<Record>::fields);
  if (!st) return st;
  out.buf += '}';
  return {};
}

}  // namespace

template <class Record>
Result<std::string> Encode(const Record& v) {
  Out out;
  out.buf.reserve(sizeHint(v) + 16);
  if (Status st = appendObject(out, v); !st) return st.error();
  out.buf += '\n';
  return Result<std::string>(std::move(out.buf));
}

template <class Record>
Status EncodeInPieces(const Record& v, const PieceWriter& write) {
  if constexpr (kMayFailToEncode<Record>) {
    // Encoded whole first, so that a line that cannot be encoded writes nothing.
    Result<std::string> line = Encode(v);
    if (!line) return line.error();
    return write(*line);
  } else {
    Out out;
    out.write = &write;
    out.buf.reserve(std::min(sizeHint(v), kPieceBytes) + 16);
    if (Status st = appendObject(out, v); !st) return st;
    out.buf += '\n';
    return out.flush();
  }
}

AroundLines EncodeAroundLines(const PanelRenderFromExt& v) {
  const BasicPanelRender<LinesSlot> slot{v.Type, v.PanelID, v.Title, LinesSlot{}, v.Footer};
  Out out;
  static_cast<void>(appendObject(out, slot));  // nothing here can fail to encode
  out.buf += '\n';
  return AroundLines{out.buf.substr(0, slot.Lines.at), out.buf.substr(slot.Lines.at)};
}

AroundLines EncodeAroundText(ToolResultFromExt v, std::size_t block) {
  // Encoded with two one-byte texts that differ: the lines differ in that byte alone, and it
  // stands where the text goes. Nothing in a tool result can fail to encode.
  std::string& text = (*v.Content)[block].Text;
  text = "a";
  Result<std::string> a = Encode(v);
  text = "b";
  const Result<std::string> b = Encode(v);
  const auto at = static_cast<std::size_t>(
      std::mismatch(a->begin(), a->end(), b->begin(), b->end()).first - a->begin());
  return AroundLines{a->substr(0, at), a->substr(at + 1)};
}

template <class Record>
std::size_t EncodedSizeHint(const Record& v) {
  return sizeHint(v) + 1;
}

#define EXTPROTO_INSTANTIATE_ENCODE(R)                             \
  template Result<std::string> Encode<R>(const R&);                \
  template Status EncodeInPieces<R>(const R&, const PieceWriter&); \
  template std::size_t EncodedSizeHint<R>(const R&);
EXTPROTO_FOR_EACH_RECORD(EXTPROTO_INSTANTIATE_ENCODE)
EXTPROTO_FOR_EACH_RESOURCE_RECORD(EXTPROTO_INSTANTIATE_ENCODE)
EXTPROTO_INSTANTIATE_ENCODE(PanelRenderEncodedFromExt)  // written only, never read
#undef EXTPROTO_INSTANTIATE_ENCODE

}  // namespace extproto
