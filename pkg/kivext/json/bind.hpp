// Binding a struct's members to the keys of a JSON object by a table, so that reading an
// object is one table and one call:
//
//   struct Args {
//     std::string title;
//     std::int64_t count = 0;
//   };
//   constexpr auto kArgsFields = kivext::json::Fields(kivext::json::Field("title", &Args::title),
//                                                     kivext::json::Field("count", &Args::count));
//   kivext::Result<Args> args = kivext::json::DecodeObject<Args>(text, kArgsFields, "args");
//
// Reading follows the protocol's conventions: a key is matched exactly, else under simple case
// folding (see MatchField); keys without a member are skipped (their values must still be
// valid JSON); when a key comes twice the later value wins. null leaves a text, flag or number
// as it was, empties a list and makes an optional absent; the object itself may be null. A
// value of the wrong kind fails with an error naming where it stands, at the reader's offset:
// "at offset 24: args.title: expected string, found number".
//
// Member types: std::string, bool, std::int64_t (a whole number, see ReadInt), double (any
// number, see ReadDouble), a struct with a table of its own (Field's third argument), and
// std::vector or std::optional of any of these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <kivext/json/reader.hpp>
#include <kivext/result.hpp>

namespace kivext::json {

// Where a value stands, as an error names it: "cursor", "args.title", "items[3].done". A chain
// of nodes on the caller's stack, turned into text only when an error needs it.
class Path {
 public:
  // The value at the top, named name in its own errors ("args"); its members are named
  // below it ("args.title").
  explicit Path(std::string_view name) noexcept : key_(name) {}

  // The value at the top of a document, such as a file, named name in its own errors
  // ("todos.json: expected object, found array"); its members are named without it ("cursor").
  static Path Document(std::string_view name) noexcept {
    Path p(name);
    p.document_ = true;
    return p;
  }

  // The member key of the object at this path.
  Path Key(std::string_view key) const noexcept { return Path(this, key, -1); }
  // The element index of the array at this path.
  Path Index(std::size_t index) const noexcept {
    return Path(this, {}, static_cast<std::ptrdiff_t>(index));
  }

  std::string Text() const {
    std::string out;
    appendTo(out);
    return out;
  }

 private:
  Path(const Path* parent, std::string_view key, std::ptrdiff_t index) noexcept
      : parent_(parent), key_(key), index_(index) {}

  void appendTo(std::string& out) const {
    if (parent_ != nullptr && !parent_->document_) parent_->appendTo(out);
    if (index_ >= 0) {
      out += '[';
      out += std::to_string(index_);
      out += ']';
      return;
    }
    if (!out.empty()) out += '.';
    out += key_;
  }

  const Path* parent_ = nullptr;
  std::string_view key_;
  std::ptrdiff_t index_ = -1;
  bool document_ = false;
};

// A struct's member bound to a key; Nested is the table of a member that is itself an object
// (or a list or optional of one).
struct NoFields {};

template <class T, class M, class Nested = NoFields>
struct FieldBinding {
  std::string_view key;
  M T::*member;
  Nested nested;
};

template <class T, class M>
constexpr FieldBinding<T, M> Field(std::string_view key, M T::*member) {
  return {key, member, NoFields{}};
}
template <class T, class M, class Nested>
constexpr FieldBinding<T, M, Nested> Field(std::string_view key, M T::*member, Nested nested) {
  return {key, member, nested};
}

// A struct's table: its bindings, in any order.
template <class... B>
constexpr std::tuple<B...> Fields(B... bindings) {
  return std::tuple<B...>(bindings...);
}

// Returns the error "<path>: expected <want>, found <kind>" at the reader's offset.
inline Error TypeError(const Reader& r, const Path& path, std::string_view want, Kind found) {
  std::string what = path.Text();
  what += ": expected ";
  what += want;
  what += ", found ";
  what += KindName(found);
  return r.ErrorHere(what);
}

namespace bind_detail {

template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};

// Reads the next value with read() when it is of kind want; null is read and leaves the
// target as it was.
template <class Read>
Status readUnlessNull(Reader& r, const Path& path, Kind want, std::string_view wantName,
                      Read&& read) {
  Result<Kind> kind = r.Peek();
  if (!kind) return kind.error();
  if (*kind == Kind::kNull) return r.ReadNull();
  if (*kind != want) return TypeError(r, path, wantName, *kind);
  return read();
}

template <class T, class Table>
Status readObject(Reader& r, T& out, const Table& table, const Path& path);

template <class M, class Nested>
Status readValue(Reader& r, M& target, const Nested& nested, const Path& path) {
  if constexpr (std::is_same_v<M, std::string>) {
    return readUnlessNull(r, path, Kind::kString, "string", [&] { return r.ReadString(target); });
  } else if constexpr (std::is_same_v<M, bool>) {
    return readUnlessNull(r, path, Kind::kBool, "true or false", [&]() -> Status {
      Result<bool> b = r.ReadBool();
      if (!b) return b.error();
      target = *b;
      return {};
    });
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return readUnlessNull(r, path, Kind::kNumber, "integer", [&]() -> Status {
      Result<std::int64_t> v = r.ReadInt();
      if (!v) return v.error();
      target = *v;
      return {};
    });
  } else if constexpr (std::is_same_v<M, double>) {
    return readUnlessNull(r, path, Kind::kNumber, "number", [&]() -> Status {
      Result<double> v = r.ReadDouble();
      if (!v) return v.error();
      target = *v;
      return {};
    });
  } else if constexpr (IsOptional<M>::value) {
    // null makes it absent; any other value replaces it whole.
    Result<Kind> kind = r.Peek();
    if (!kind) return kind.error();
    if (*kind == Kind::kNull) {
      target.reset();
      return r.ReadNull();
    }
    typename M::value_type value{};
    if (Status st = readValue(r, value, nested, path); !st) return st;
    target = std::move(value);
    return {};
  } else if constexpr (IsVector<M>::value) {
    // null empties it; an array replaces it whole.
    Result<Kind> kind = r.Peek();
    if (!kind) return kind.error();
    if (*kind == Kind::kNull) {
      target.clear();
      return r.ReadNull();
    }
    if (*kind != Kind::kArray) return TypeError(r, path, "array", *kind);
    if (Status st = r.BeginArray(); !st) return st;
    M items;
    for (;;) {
      Result<bool> more = r.NextElement();
      if (!more) return more.error();
      if (!*more) break;
      const Path at = path.Index(items.size());
      if (Status st = readValue(r, items.emplace_back(), nested, at); !st) return st;
    }
    target = std::move(items);
    return {};
  } else {
    static_assert(!std::is_same_v<Nested, NoFields>,
                  "a member of this type needs the table of its own fields");
    return readObject(r, target, nested, path);
  }
}

// Reads the value of binding index I of table into out.
template <class T, class Table, std::size_t I = 0>
Status readMember(Reader& r, T& out, const Table& table, std::size_t index, const Path& path) {
  if constexpr (I < std::tuple_size_v<Table>) {
    if (index == I) {
      const auto& b = std::get<I>(table);
      return readValue(r, out.*b.member, b.nested, path.Key(b.key));
    }
    return readMember<T, Table, I + 1>(r, out, table, index, path);
  } else {
    return {};
  }
}

template <class Table>
constexpr auto keysOf(const Table& table) {
  return std::apply(
      [](const auto&... b) { return std::array<std::string_view, sizeof...(b)>{b.key...}; }, table);
}

template <class T, class Table>
Status readObject(Reader& r, T& out, const Table& table, const Path& path) {
  return readUnlessNull(r, path, Kind::kObject, "object", [&]() -> Status {
    if (Status st = r.BeginObject(); !st) return st;
    const auto keys = keysOf(table);
    std::string key;
    for (;;) {
      Result<bool> more = r.NextKey(key);
      if (!more) return more.error();
      if (!*more) return {};
      const int field = MatchField(key, keys);
      if (field < 0) {
        if (Status st = r.Skip(); !st) return st;
      } else if (Status st = readMember(r, out, table, static_cast<std::size_t>(field), path);
                 !st) {
        return st;
      }
    }
  });
}

}  // namespace bind_detail

// Reads the next value, an object or null, into out by table; members without a key in the
// object keep what they held.
template <class T, class Table>
Status ReadObject(Reader& r, T& out, const Table& table, const Path& path) {
  return bind_detail::readObject(r, out, table, path);
}

// Decodes text, one object or null with nothing but whitespace around it, into a T made
// with T{} and filled by table. Empty text is an error, as for the reader.
template <class T, class Table>
Result<T> DecodeObject(std::string_view text, const Table& table, const Path& path) {
  T out{};
  Reader r(text);
  if (Status st = ReadObject(r, out, table, path); !st) return st.error();
  if (Status st = r.Finish(); !st) return st.error();
  return out;
}

template <class T, class Table>
Result<T> DecodeObject(std::string_view text, const Table& table, std::string_view name) {
  return DecodeObject<T>(text, table, Path(name));
}

}  // namespace kivext::json
