// Writing a struct out by the table that reads it (<kivext/json/bind.hpp>), so that a state
// file is saved and loaded by one declaration:
//
//   struct State {
//     std::vector<Bookmark> items;
//     std::uint32_t cursor = 0;
//   };
//   constexpr auto kStateFields = kivext::json::Fields(
//       kivext::json::Field("items", &State::items, kBookmarkFields),
//       kivext::json::Field("cursor", &State::cursor));
//   kivext::Result<std::string> text = kivext::json::Encode(state, kStateFields);
//   ...
//   kivext::Result<State> back = kivext::json::DecodeObject<State>(*text, kStateFields, "state");
//
// Each member is written under its key, in the table's order: text as a string, a flag as
// true or false, an integer in decimal, a double in its shortest form, a list as an array, a
// struct as an object by its own table (the binding's, or its TableOf). An absent optional
// and an empty RawJSON are left out, as reading leaves them so; an optional inside a list is
// written null when absent, which reads back as absent.
//
// What the decoder reads back is what was written, with the writer's few changes: text that
// is not valid UTF-8 has each bad byte as U+FFFD, a RawJSON comes back compacted, and a double
// that is infinite or NaN (JSON has none) is written null, which leaves the member as a fresh
// struct holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <kivext/json/bind.hpp>
#include <kivext/json/writer.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/result.hpp>

namespace kivext::json {
namespace encode_detail {

template <class T, class Table>
Status writeObject(Writer& w, const T& value, const Table& table, const Path& path);

// Writes the struct value by its binding's table, or else its TableOf.
template <class M, class Nested>
Status writeStruct(Writer& w, const M& value, const Nested& nested, const Path& path) {
  if constexpr (!std::is_same_v<Nested, NoFields>) {
    return writeObject(w, value, nested, path);
  } else {
    static_assert(bind_detail::kHasTableOf<M>,
                  "a member of this type needs the table of its own fields");
    return writeObject(w, value, TableOf<M>::fields, path);
  }
}

template <class M, class Nested>
Status writeValue(Writer& w, const M& value, const Nested& nested, const Path& path) {
  if constexpr (std::is_same_v<M, std::string>) {
    w.String(value);
  } else if constexpr (std::is_same_v<M, bool>) {
    w.Bool(value);
  } else if constexpr (bind_detail::kIsInteger<M>) {
    if constexpr (std::is_signed_v<M>) {
      w.Int(static_cast<std::int64_t>(value));
    } else {
      w.Uint(static_cast<std::uint64_t>(value));
    }
  } else if constexpr (bind_detail::kIsCharacter<M>) {
    static_assert(!bind_detail::kIsCharacter<M>,
                  "a character member has no JSON form: make it std::string, or an integer "
                  "type such as std::int8_t for a small number");
  } else if constexpr (std::is_same_v<M, double>) {
    w.Double(value);
  } else if constexpr (std::is_same_v<M, RawJSON>) {
    // Reached only inside a list, where an element cannot be left out: empty is null.
    if (value.empty()) {
      w.Null();
    } else if (Status st = w.Raw(value.bytes()); !st) {
      return AtPath(Error{"not one JSON value", ErrorCode::kEncode}, path);
    }
  } else if constexpr (bind_detail::IsOptional<M>::value) {
    if (!value) {
      w.Null();
      return {};
    }
    return writeValue(w, *value, nested, path);
  } else if constexpr (bind_detail::IsVector<M>::value) {
    w.BeginArray();
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (Status st = writeValue(w, value[i], nested, path.Index(i)); !st) return st;
    }
    w.EndArray();
  } else {
    return writeStruct(w, value, nested, path);
  }
  return {};
}

// Whether a member is left out: an absent optional, an empty raw value.
template <class M>
bool leftOut(const M& value) {
  if constexpr (bind_detail::IsOptional<M>::value) {
    return !value.has_value();
  } else if constexpr (std::is_same_v<M, RawJSON>) {
    return value.empty();
  } else {
    return false;
  }
}

template <class M, class B>
Status writeMember(Writer& w, const M& value, const B& binding, const Path& path) {
  if (leftOut(value)) return {};
  w.Key(binding.key);
  return writeValue(w, value, bind_detail::nestedOf(binding), path.Key(binding.key));
}

template <class T, class Table>
Status writeObject(Writer& w, const T& value, const Table& table, const Path& path) {
  w.BeginObject();
  Status st;
  // Stops at the first failure: the text is given up whole then.
  auto one = [&](const auto& b) {
    if (st.ok()) st = writeMember(w, value.*b.member, b, path);
  };
  std::apply([&](const auto&... b) { (one(b), ...); }, table);
  if (!st) return st;
  w.EndObject();
  return {};
}

}  // namespace encode_detail

// Writes value by table as one object (see the header comment). Fails only for a RawJSON
// member holding bytes that are not one JSON value, naming its path; the writer then holds
// part of the object and is to be dropped.
template <class T, class Table>
Status WriteObject(Writer& w, const T& value, const Table& table, const Path& path = Path()) {
  return encode_detail::writeObject(w, value, table, path);
}

// Returns value written by table as JSON, compact, or with indent spaces per level (see
// Writer) for a file a person may read.
template <class T, class Table>
Result<std::string> Encode(const T& value, const Table& table, int indent = 0) {
  Writer w(indent);
  if (Status st = WriteObject(w, value, table); !st) return st.error();
  return w.take();
}

}  // namespace kivext::json
