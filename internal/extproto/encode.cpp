// Encode: writes a record straight into its line from the record's field table, with no
// intermediate tree. Keys need no escaping (record_tables.hpp checks them), so they are
// copied as they stand.
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include <kivext/json/writer.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"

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

template <class Record>
std::size_t sizeHint(const Record& r) {
  return std::apply(
      [&](const auto&... f) {
        return (std::size_t{2} + ... + (f.key.size() + 4 + valueHint(r.*f.member)));
      },
      RecordTable<Record>::fields);
}

// ---- Values ----

template <class Record>
Status appendObject(std::string& out, const Record& r);

Status appendValue(std::string& out, const std::string& v, std::string_view) {
  json::AppendString(out, v);
  return {};
}

Status appendValue(std::string& out, std::int64_t v, std::string_view) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
  return {};
}

Status appendValue(std::string& out, bool v, std::string_view) {
  out += v ? "true" : "false";
  return {};
}

// An absent raw value is null; a present one must be exactly one JSON value.
Status appendValue(std::string& out, const RawJSON& v, std::string_view key) {
  if (v.empty()) {
    out += "null";
    return {};
  }
  Status st = json::AppendCompact(out, v.bytes());
  if (!st) {
    return Error{"field \"" + std::string(key) + "\": " + st.error().message};
  }
  return {};
}

template <class T>
Status appendValue(std::string& out, const std::vector<T>& v, std::string_view key) {
  out += '[';
  bool first = true;
  for (const T& e : v) {
    if (!first) out += ',';
    first = false;
    Status st;
    if constexpr (kIsRecord<T>) {
      st = appendObject(out, e);
    } else {
      st = appendValue(out, e, key);
    }
    if (!st) return st;
  }
  out += ']';
  return {};
}

template <class T>
Status appendValue(std::string& out, const std::optional<T>& v, std::string_view key) {
  if (!v) {
    out += "null";
    return {};
  }
  if constexpr (kIsRecord<T>) {
    return appendObject(out, *v);
  } else {
    return appendValue(out, *v, key);
  }
}

// ---- Records ----

template <class Record, class Member>
Status appendField(std::string& out, const Record& r, const Field<Record, Member>& f, bool& first) {
  const Member& v = r.*f.member;
  if (f.omit == Omit::kWhenEmpty && isEmpty(v)) return {};
  if (!first) out += ',';
  first = false;
  out += '"';
  out += f.key;
  out += "\":";
  return appendValue(out, v, f.key);
}

template <class Record>
Status appendObject(std::string& out, const Record& r) {
  out += '{';
  bool first = true;
  Status st;
  std::apply([&](const auto&... f) { ((st = appendField(out, r, f, first)) && ...); },
             RecordTable<Record>::fields);
  if (!st) return st;
  out += '}';
  return {};
}

}  // namespace

template <class Record>
Result<std::string> Encode(const Record& v) {
  std::string line;
  line.reserve(sizeHint(v) + 16);
  if (Status st = appendObject(line, v); !st) return st.error();
  line += '\n';
  return Result<std::string>(std::move(line));
}

#define EXTPROTO_INSTANTIATE_ENCODE(R) template Result<std::string> Encode<R>(const R&);
EXTPROTO_FOR_EACH_RECORD(EXTPROTO_INSTANTIATE_ENCODE)
#undef EXTPROTO_INSTANTIATE_ENCODE

}  // namespace extproto
