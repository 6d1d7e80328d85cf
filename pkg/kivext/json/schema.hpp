// The JSON schema of an object, made from the table that reads it (<kivext/json/bind.hpp>),
// so that what a tool announces and what it decodes are one declaration:
//
//   std::string schema = kivext::json::SchemaOf(kArgsFields);
//
// The schema is compact, with the keys of every object in ascending byte order (the order of
// the writer's maps): {"properties":{...},"required":[...],"type":"object"}. A member's type
// comes from its C++ type: std::string "string", bool "boolean", an integer type "integer"
// (with the "minimum" and "maximum" of its range when it is narrower than 64 bits, or
// unsigned: "minimum":0 for an unsigned, -128 and 127 for an std::int8_t), double "number", a
// struct "object" (its own properties, required and type), std::vector "array" with the schema of
// its element under "items", RawJSON no type at all (any value); std::optional gives the schema of
// its value and is never required. The binding's facets add "description" (on the member), "enum",
// "minimum" and "maximum" (on each value, inside a list's "items"); Required() puts the key in its
// object's "required", in table order. An object without members has no "properties".
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <kivext/json/bind.hpp>
#include <kivext/json/writer.hpp>
#include <kivext/raw_json.hpp>

namespace kivext::json {
namespace schema_detail {

template <class T, class M>
std::type_identity<M> memberType(M T::*);

template <class B>
using MemberOf = typename decltype(memberType(std::declval<const B&>().member))::type;

template <class Table>
void writeObject(Writer& w, const Table& table, std::string_view description);

inline void writeDescription(Writer& w, std::string_view description) {
  if (description.empty()) return;
  w.Key("description");
  w.String(description);
}

// Returns the schema's "type" of a member of type M that is neither list, optional nor struct;
// empty for RawJSON, which takes any value.
template <class M>
constexpr std::string_view scalarType() {
  if constexpr (std::is_same_v<M, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<M, bool>) {
    return "boolean";
  } else if constexpr (bind_detail::kIsInteger<M>) {
    return "integer";
  } else if constexpr (std::is_same_v<M, double>) {
    return "number";
  } else {
    static_assert(std::is_same_v<M, RawJSON>);
    return "";
  }
}

template <class M>
inline constexpr bool kScalar =
    std::is_same_v<M, std::string> || std::is_same_v<M, bool> || bind_detail::kIsInteger<M> ||
    std::is_same_v<M, double> || std::is_same_v<M, RawJSON>;

// The bounds a member of type M announces: the binding's own, narrowed to what M holds where
// M holds less than a 64-bit integer, so the schema says what reading it accepts. The bounds
// of the 64-bit types are left out, as no client needs telling and a double cannot write
// them exactly.
template <class M>
FieldFacets boundsOf(const FieldFacets& facets) {
  FieldFacets out = facets;
  if constexpr (bind_detail::kIsInteger<M>) {
    using L = std::numeric_limits<M>;
    if constexpr (static_cast<std::int64_t>(L::min()) > std::numeric_limits<std::int64_t>::min()) {
      const auto least = static_cast<double>(L::min());
      if (!out.hasMinimum || out.minimum < least) out.minimum = least;
      out.hasMinimum = true;
    }
    if constexpr (static_cast<std::uint64_t>(L::max()) <
                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      const auto most = static_cast<double>(L::max());
      if (!out.hasMaximum || out.maximum > most) out.maximum = most;
      out.hasMaximum = true;
    }
  }
  return out;
}

template <class M, class Nested>
void writeValue(Writer& w, const FieldFacets& facets, const Nested& nested,
                std::string_view description) {
  if constexpr (bind_detail::IsOptional<M>::value) {
    writeValue<typename M::value_type>(w, facets, nested, description);
  } else if constexpr (bind_detail::IsVector<M>::value) {
    w.BeginObject();
    writeDescription(w, description);
    w.Key("items");
    writeValue<typename M::value_type>(w, facets, nested, {});
    w.Key("type");
    w.String("array");
    w.EndObject();
  } else if constexpr (bind_detail::kIsCharacter<M>) {
    static_assert(!bind_detail::kIsCharacter<M>,
                  "a character member has no JSON form: make it std::string, or an integer "
                  "type such as std::int8_t for a small number");
  } else if constexpr (kScalar<M>) {
    const FieldFacets bounded = boundsOf<M>(facets);
    w.BeginObject();
    writeDescription(w, description);
    if (!facets.oneOf.empty()) {
      w.Key("enum");
      w.BeginArray();
      for (std::string_view s : facets.oneOf) w.String(s);
      w.EndArray();
    }
    if (bounded.hasMaximum) {
      w.Key("maximum");
      w.Double(bounded.maximum);
    }
    if (bounded.hasMinimum) {
      w.Key("minimum");
      w.Double(bounded.minimum);
    }
    if constexpr (!scalarType<M>().empty()) {
      w.Key("type");
      w.String(scalarType<M>());
    }
    w.EndObject();
  } else if constexpr (!std::is_same_v<Nested, NoFields>) {
    writeObject(w, nested, description);
  } else {
    static_assert(bind_detail::kHasTableOf<M>,
                  "a member of this type needs the table of its own fields");
    writeObject(w, TableOf<M>::fields, description);
  }
}

// Writes the schema of binding index of table.
template <class Table, std::size_t I = 0>
void writeMember(Writer& w, const Table& table, std::size_t index) {
  if constexpr (I < std::tuple_size_v<Table>) {
    if (index != I) return writeMember<Table, I + 1>(w, table, index);
    const auto& b = std::get<I>(table);
    using B = std::remove_cvref_t<decltype(b)>;
    const FieldFacets& facets = bind_detail::facetsOf(b);
    writeValue<MemberOf<B>>(w, facets, bind_detail::nestedOf(b), facets.description);
  }
}

template <class Table>
void writeObject(Writer& w, const Table& table, std::string_view description) {
  constexpr std::size_t n = std::tuple_size_v<Table>;
  w.BeginObject();
  writeDescription(w, description);
  if constexpr (n > 0) {
    const auto keys = bind_detail::keysOf(table);
    // string_view compares as unsigned bytes, the writer's order of map keys.
    std::array<std::size_t, n> order{};
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    w.Key("properties");
    w.BeginObject();
    for (std::size_t i : order) {
      w.Key(keys[i]);
      writeMember(w, table, i);
    }
    w.EndObject();
    const auto required = std::apply(
        [](const auto&... b) { return std::array<bool, n>{bind_detail::facetsOf(b).required...}; },
        table);
    if (std::find(required.begin(), required.end(), true) != required.end()) {
      w.Key("required");
      w.BeginArray();
      for (std::size_t i = 0; i < n; ++i) {
        if (required[i]) w.String(keys[i]);
      }
      w.EndArray();
    }
  }
  w.Key("type");
  w.String("object");
  w.EndObject();
}

}  // namespace schema_detail

// Returns the compact JSON schema of the object that table reads (see the header comment).
template <class Table>
std::string SchemaOf(const Table& table) {
  Writer w;
  schema_detail::writeObject(w, table, {});
  return w.take();
}

}  // namespace kivext::json
