// The compile-time field tables that drive both Encode and Decode. A record's table is a
// tuple of Field descriptors in the record's declared order; each names the JSON key, the
// member it fills and whether the key is left out of a written frame when the value is empty.
// The value kind follows from the member's type, so a table states nothing twice.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace extproto {

// When a key is written.
enum class Omit {
  kNever,      // always written; an absent raw value, list or record is written as null
  kWhenEmpty,  // left out for "", 0, false, an absent or empty list, an absent record or raw
};

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  Omit omit;
};

template <class Record, class Member>
constexpr Field<Record, Member> Always(std::string_view key, Member Record::*member) {
  return {key, member, Omit::kNever};
}

template <class Record, class Member>
constexpr Field<Record, Member> OmitEmpty(std::string_view key, Member Record::*member) {
  return {key, member, Omit::kWhenEmpty};
}

// Specialised once per record in record_tables.hpp with `static constexpr auto fields`.
template <class Record>
struct RecordTable;

template <class T, class = void>
inline constexpr bool kIsRecord = false;
template <class T>
inline constexpr bool kIsRecord<T, std::void_t<decltype(RecordTable<T>::fields)>> = true;

// The record's keys in field order, in the form MatchField takes.
template <class Record>
inline constexpr auto kKeys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
    RecordTable<Record>::fields);

// Keys are written between quotes as they stand, so they must need no escaping; and the
// reader's key matching assumes ASCII keys.
constexpr bool IsPlainKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

template <class Record>
constexpr bool HasPlainKeys() {
  for (std::string_view k : kKeys<Record>) {
    if (!IsPlainKey(k)) return false;
  }
  return true;
}

// Whether no two fields of the record share a key, so that an exact match is the only one.
template <class Record>
constexpr bool HasDistinctKeys() {
  const auto& keys = kKeys<Record>;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

}  // namespace extproto
