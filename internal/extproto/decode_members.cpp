// The reader loop's two decodings of one line with the line read once: the envelope pass is
// the object binder's own loop that also notes where each member stands, and the record pass
// takes the members it needs from those notes. Whatever the record pass cannot settle from
// them alone (a value of the wrong kind, an integer out of range, more members than were
// noted) it leaves to Decode, so that records and errors are Decode's in every case.
#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include <kivext/json/bind.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"

namespace extproto {
namespace {

namespace json = kivext::json;
namespace bd = kivext::json::bind_detail;

// Whether key may fill one of the fields of keys, exactly or under case folding: a folded
// match starts with the same ASCII letter but for case (or a non-ASCII byte, U+017F and
// U+212A folding onto 's' and 'k'), and is at least as long. Most keys of a line belong to
// the record, not to the envelope, and this turns them away without a call.
template <std::size_t N>
bool mayMatch(std::string_view key, const std::array<std::string_view, N>& keys) noexcept {
  if (key.empty()) return true;
  const auto first = static_cast<unsigned char>(key[0]);
  for (std::string_view k : keys) {
    if (k.empty() || first >= 0x80) return true;
    if ((first | 0x20) == (static_cast<unsigned char>(k[0]) | 0x20) && key.size() >= k.size()) {
      return true;
    }
  }
  return false;
}

// The loop of bind_detail::readObject for the envelope, with the same reader calls in the same
// order (so the same errors), noting each member once its value has been read or skipped.
Status readEnvelope(json::Reader& r, Frame& out, LineMembers& members) {
  const auto& table = RecordTable<Frame>::fields;
  const json::Path path;
  if (!bd::starts(bd::Want::kObject, r.NextByte())) {
    Result<bool> ready = bd::beforeValue(r, bd::Want::kObject, path);
    if (!ready) return ready.error();
    if (!*ready) return {};
  }
  if (Status st = r.BeginObject(); !st) return json::AtPath(st.error(), path);
  const auto keys = bd::keysOf(table);
  std::string& scratch = bd::keyScratch();
  std::string_view key;
  std::size_t expected = 0;
  for (;;) {
    Result<bool> more = r.NextKey(key, scratch);
    if (!more) return json::AtPath(more.error(), path);
    if (!*more) return {};
    const std::size_t begin = r.offset();
    const int field = mayMatch(key, keys) ? bd::matchKey(key, keys, expected) : -1;
    if (field < 0) {
      if (Status st = r.Skip(); !st) return json::AtPath(st.error(), path.Key(key));
    } else {
      expected = static_cast<std::size_t>(field) + 1;
      if (Status st = bd::readMember(r, out, table, static_cast<std::size_t>(field), path); !st) {
        return st;
      }
    }
    if (key.data() == scratch.data()) {
      members.Add(key, begin, r.offset());
    } else {
      members.AddKeyOfLine(key, begin, r.offset());
    }
  }
}

constexpr bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Takes a valid JSON value's bytes into a field by the decoding rules; false when the value
// is not of the field's kind, or an integer is out of range.
bool take(std::string& target, std::string_view value) {
  if (value.front() == 'n') return true;  // null leaves it as it was
  if (value.front() != '"') return false;
  json::Reader r(value);
  return r.ReadString(target).ok();
}

bool take(std::int64_t& target, std::string_view value) {
  if (value.front() == 'n') return true;
  json::Reader r(value);
  Result<std::int64_t> v = r.ReadInt();
  if (!v) return false;
  target = *v;
  return true;
}

bool take(RawJSON& target, std::string_view value) {
  target.bytes().assign(value.data(), value.size());  // validated by the envelope pass
  return true;
}

// Which of the record's fields the envelope has too (type, id): the envelope's pass read
// them by the same rules, so the record takes them from it.
template <class Record>
constexpr auto kFromEnvelope = [] {
  std::array<int, kKeys<Record>.size()> at{};
  for (std::size_t f = 0; f < at.size(); ++f) {
    at[f] = -1;
    for (std::size_t e = 0; e < kKeys<Frame>.size(); ++e) {
      if (kKeys<Record>[f] == kKeys<Frame>[e]) at[f] = static_cast<int>(e);
    }
  }
  return at;
}();

template <class Record, std::size_t I = 0>
void takeFromEnvelope(Record& out, Frame& envelope) {
  if constexpr (I < kKeys<Record>.size()) {
    constexpr int e = kFromEnvelope<Record>[I];
    if constexpr (e >= 0) {
      auto& target = out.*std::get<I>(RecordTable<Record>::fields).member;
      auto& source = envelope.*std::get<e>(RecordTable<Frame>::fields).member;
      static_assert(std::is_same_v<decltype(target), decltype(source)>);
      target = std::move(source);
    }
    takeFromEnvelope<Record, I + 1>(out, envelope);
  }
}

template <class Record, std::size_t I = 0>
bool takeMember(Record& out, std::size_t index, std::string_view value) {
  if constexpr (I < std::tuple_size_v<decltype(RecordTable<Record>::fields)>) {
    if (index == I) return take(out.*std::get<I>(RecordTable<Record>::fields).member, value);
    return takeMember<Record, I + 1>(out, index, value);
  } else {
    return true;
  }
}

}  // namespace

Result<Frame> DecodeEnvelope(std::string_view line, LineMembers& members) {
  Result<Frame> out{Frame{}};
  json::Reader r(line);
  if (Status st = readEnvelope(r, *out, members); !st) {
    out = st.error();
  } else if (Status end = r.Finish(); !end) {
    out = end.error();
  }
  return out;
}

template <class Record>
Result<Record> DecodeMembers(std::string_view line, const LineMembers& members, Frame&& envelope) {
  // Every return hands back out itself, so that it is built in the caller's place.
  Result<Record> out{Record{}};
  if (!members.complete()) {
    out = Decode<Record>(line);
    return out;
  }
  std::size_t expected = 0;
  for (const LineMembers::Member& m : members.members()) {
    const int field = bd::matchKey(m.key, kKeys<Record>, expected);
    if (field < 0) continue;
    expected = static_cast<std::size_t>(field) + 1;
    if (kFromEnvelope<Record>[static_cast<std::size_t>(field)] >= 0) continue;
    std::string_view value = line.substr(m.begin, m.end - m.begin);
    while (isSpace(value.front())) value.remove_prefix(1);
    if (!takeMember(*out, static_cast<std::size_t>(field), value)) {
      out = Decode<Record>(line);
      return out;
    }
  }
  takeFromEnvelope(*out, envelope);
  return out;
}

#define EXTPROTO_INSTANTIATE_DECODE_MEMBERS(R) \
  template Result<R> DecodeMembers<R>(std::string_view, const LineMembers&, Frame&&);
EXTPROTO_INSTANTIATE_DECODE_MEMBERS(HelloAckFromHost)
EXTPROTO_INSTANTIATE_DECODE_MEMBERS(CommandInvokedFromHost)
EXTPROTO_INSTANTIATE_DECODE_MEMBERS(ToolCallFromHost)
EXTPROTO_INSTANTIATE_DECODE_MEMBERS(EventFromHost)
EXTPROTO_INSTANTIATE_DECODE_MEMBERS(EventInterceptFromHost)
EXTPROTO_INSTANTIATE_DECODE_MEMBERS(PanelKeyFromHost)
EXTPROTO_INSTANTIATE_DECODE_MEMBERS(PanelCloseFromHost)
#undef EXTPROTO_INSTANTIATE_DECODE_MEMBERS

}  // namespace extproto
