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
// as it was, empties a list and makes an optional absent; the object itself may be null.
//
// Every error says where the text went wrong and which value was being read there: its offset,
// then its path, then what is wrong, "at offset 24: args.title: expected string, found
// number" (a value of the wrong kind) or "at offset 31: args.title: invalid literal" (a value
// that is no JSON at all); the end of the text reads "at offset 9: args.title: unexpected end
// of input". A top-level Path() has no name, so errors of the top value itself name no path.
//
// Member types: std::string, bool, every integer type (std::int8_t to std::int64_t, the
// unsigned ones, int, long, ...: a whole number without fraction or exponent, within the
// type's range, so 300 for an std::uint8_t fails "at offset 9: args.level: expected integer
// from 0 to 255, found 300"), double (any number, see ReadDouble), RawJSON (any value, its
// bytes exactly as they stand; null gives the bytes `null`), a struct with a table of its own
// (Field's third argument, or TableOf), and std::vector or std::optional of any of these. A
// char is a character, not a number, and does not compile as a member. A binding is Field's
// result or any struct with the members `key` and `member` (and optionally `nested` and
// `facets`); the keys of one table are distinct, and a constexpr table made by Fields that
// names one key twice does not compile.
//
// The same table writes the struct out (<kivext/json/encode.hpp>), so a file is saved by the
// table that loads it: json::Encode(state, kStateFields).
//
// The same table makes the member's JSON schema (<kivext/json/schema.hpp>), so a binding may
// carry what the schema says beside the type, next to its key:
//
//   static constexpr std::string_view kActions[] = {"list", "add"};
//   constexpr auto kArgsFields = kivext::json::Fields(
//       kivext::json::Field("action", &Args::action).Required().OneOf(kActions),
//       kivext::json::Field("count", &Args::count).Minimum(1).Describe("how many"));
//
// Reading is the decoder of the protocol's frames, so it is kept lean: no allocation but the
// values read (keys go into a per-thread buffer), paths put together only for an error, and
// the member after the one matched last tried first, as objects mostly come in table order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <kivext/json/reader.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/result.hpp>

namespace kivext::json {

// Where a value stands, as an error names it: "cursor", "args.title", "items[3].done". A chain
// of nodes on the caller's stack, turned into text only when an error needs it.
class Path {
 public:
  // The value at the top, without a name: errors of its own name no path, its members are
  // named from the top ("title").
  Path() noexcept = default;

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

  // Returns the path's text; empty for an unnamed top.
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

namespace bind_detail {

template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};

// The integer types a member may have: every standard signed and unsigned type (int, long,
// std::uint8_t, ...), not bool and not the character types, whose values are characters.
template <class T>
inline constexpr bool kIsCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;
template <class T>
inline constexpr bool kIsInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !kIsCharacter<T>;

// The type of the values a member holds: T itself, the element of a list, the value of an
// optional (a list of optionals, an optional list: the innermost one).
template <class T>
struct ValueOf {
  using type = T;
};
template <class E>
struct ValueOf<std::vector<E>> : ValueOf<E> {};
template <class E>
struct ValueOf<std::optional<E>> : ValueOf<E> {};

}  // namespace bind_detail

// What the schema made from a table (<kivext/json/schema.hpp>) says of a member beside its
// type; reading ignores it. The allowed strings, minimum and maximum apply to each value of a
// list. The strings that oneOf views must outlive the table (a constexpr array does).
struct FieldFacets {
  std::string_view description;
  bool required = false;
  std::span<const std::string_view> oneOf;
  bool hasMinimum = false;
  bool hasMaximum = false;
  double minimum = 0;
  double maximum = 0;
};

template <class T, class M, class Nested = NoFields>
struct FieldBinding {
  std::string_view key;
  M T::*member;
  Nested nested;
  FieldFacets facets;

  // Returns this binding with the member's description for the schema.
  constexpr FieldBinding Describe(std::string_view text) const {
    FieldBinding b = *this;
    b.facets.description = text;
    return b;
  }
  // Returns this binding with its key required by the schema. An optional member is never
  // required: absent is what it means.
  constexpr FieldBinding Required() const {
    static_assert(!bind_detail::IsOptional<M>::value,
                  "an std::optional member is never required: drop Required() or the optional");
    FieldBinding b = *this;
    b.facets.required = true;
    return b;
  }
  // Returns this binding with the strings its values may take, in the order the schema lists
  // them.
  constexpr FieldBinding OneOf(std::span<const std::string_view> allowed) const {
    static_assert(std::is_same_v<typename bind_detail::ValueOf<M>::type, std::string>,
                  "OneOf takes the allowed strings of a text member");
    FieldBinding b = *this;
    b.facets.oneOf = allowed;
    return b;
  }
  // Returns this binding with the least value its numbers may take.
  constexpr FieldBinding Minimum(double least) const {
    static_assert(isNumber(), "Minimum applies to a member of an integer type or double");
    FieldBinding b = *this;
    b.facets.hasMinimum = true;
    b.facets.minimum = least;
    return b;
  }
  // Returns this binding with the greatest value its numbers may take.
  constexpr FieldBinding Maximum(double most) const {
    static_assert(isNumber(), "Maximum applies to a member of an integer type or double");
    FieldBinding b = *this;
    b.facets.hasMaximum = true;
    b.facets.maximum = most;
    return b;
  }

 private:
  static constexpr bool isNumber() {
    using V = typename bind_detail::ValueOf<M>::type;
    return bind_detail::kIsInteger<V> || std::is_same_v<V, double>;
  }
};

template <class T, class M>
constexpr FieldBinding<T, M> Field(std::string_view key, M T::*member) {
  return {key, member, NoFields{}, FieldFacets{}};
}
template <class T, class M, class Nested>
constexpr FieldBinding<T, M, Nested> Field(std::string_view key, M T::*member, Nested nested) {
  return {key, member, nested, FieldFacets{}};
}

namespace bind_detail {

// Not constexpr on purpose: Fields calls it for a key named twice, so that a constexpr table
// naming one key twice fails to compile, the compiler's error quoting this function's name.
// Called at run time (a table that is not constexpr), it does nothing.
inline void keyNamedTwiceInThisFieldTable() noexcept {}

template <std::size_t N>
constexpr bool keysDistinct(const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

}  // namespace bind_detail

// A struct's table: its bindings, in any order, each key once. A constexpr table that names
// one key twice does not compile (the error names keyNamedTwiceInThisFieldTable), since the
// schema would announce the key twice and reading would fill only the first member.
template <class... B>
constexpr std::tuple<B...> Fields(B... bindings) {
  const std::array<std::string_view, sizeof...(B)> keys{bindings.key...};
  if (!bind_detail::keysDistinct(keys)) bind_detail::keyNamedTwiceInThisFieldTable();
  return std::tuple<B...>(bindings...);
}

// The table of a struct found by the struct's type, for a struct read in many places: a
// member of that type (or a list or optional of it) then needs no table in its binding.
// Specialise it with the table as `static constexpr auto fields`:
//
//   template <> struct kivext::json::TableOf<Point> {
//     static constexpr auto fields = Fields(Field("x", &Point::x), Field("y", &Point::y));
//   };
template <class T>
struct TableOf {};

namespace bind_detail {

// Puts path into the reader's error err after its offset (see the header comment).
Error InsertPath(const Error& err, std::string_view path);

// Returns the error for the whole number text at offset, outside the range least..most of
// the member's integer type: "at offset N: expected integer from 0 to 255, found 300".
Error OutOfRange(std::size_t offset, std::string_view text, std::int64_t least, std::uint64_t most);

}  // namespace bind_detail

// Returns err, a failure of the reader while it read the value at path, naming that path.
inline Error AtPath(const Error& err, const Path& path) {
  const std::string text = path.Text();
  if (text.empty()) return err;
  return bind_detail::InsertPath(err, text);
}

// Returns the error for a value of kind found at path where want was due: the value's own
// fault when it is no valid JSON, else "at offset N: <path>: expected <want>, found <kind>".
inline Error TypeError(const Reader& r, const Path& path, std::string_view want, Kind found) {
  const Error err = r.KindMismatch(want, found);
  return AtPath(err, path);
}

namespace bind_detail {

template <class T>
inline constexpr bool kHasTableOf = requires {
  TableOf<T>::fields;
};

inline constexpr NoFields kNoFields{};
inline constexpr FieldFacets kNoFacets{};

template <class B>
constexpr const auto& nestedOf(const B& binding) {
  if constexpr (requires { binding.nested; }) {
    return binding.nested;
  } else {
    return kNoFields;
  }
}

template <class B>
constexpr const FieldFacets& facetsOf(const B& binding) {
  if constexpr (requires { binding.facets; }) {
    return binding.facets;
  } else {
    return kNoFacets;
  }
}

// Keys are read here rather than into a fresh string per object, so that a long key costs one
// allocation per thread, not one per object. A key is only looked at before its value is read,
// so the objects nested in that value may reuse the buffer.
inline std::string& keyScratch() {
  thread_local std::string key;
  return key;
}

// Keys are a few bytes long: a plain loop beats a call of memcmp.
[[gnu::always_inline]] constexpr bool sameBytes(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The kinds a member's type takes, beside null.
enum class Want { kString, kBool, kInteger, kNumber, kArray, kObject };

constexpr std::string_view wantName(Want want) noexcept {
  switch (want) {
    case Want::kString:
      return "string";
    case Want::kBool:
      return "true or false";
    case Want::kInteger:
      return "integer";
    case Want::kNumber:
      return "number";
    case Want::kArray:
      return "array";
    case Want::kObject:
      return "object";
  }
  return "value";
}

constexpr Kind kindOf(Want want) noexcept {
  switch (want) {
    case Want::kString:
      return Kind::kString;
    case Want::kBool:
      return Kind::kBool;
    case Want::kInteger:
    case Want::kNumber:
      return Kind::kNumber;
    case Want::kArray:
      return Kind::kArray;
    case Want::kObject:
      return Kind::kObject;
  }
  return Kind::kNull;
}

// Whether byte c starts a value of the kind wanted, as it does in compact input.
[[gnu::always_inline]] constexpr bool starts(Want want, char c) noexcept {
  switch (want) {
    case Want::kString:
      return c == '"';
    case Want::kBool:
      return c == 't' || c == 'f';
    case Want::kInteger:
    case Want::kNumber:
      return c == '-' || (c >= '0' && c <= '9');
    case Want::kArray:
      return c == '[';
    case Want::kObject:
      return c == '{';
  }
  return false;
}

// What comes next when it does not start a value of the kind wanted: whitespace first, null,
// a value of another kind or none. Returns true when a value of the kind wanted stands next
// now (the caller reads it), false when it was null (read; the caller applies null's rule).
inline Result<bool> beforeValue(Reader& r, Want want, const Path& path) {
  Result<Kind> kind = r.Peek();
  if (!kind) return AtPath(kind.error(), path);
  if (*kind == Kind::kNull) {
    if (Status st = r.ReadNull(); !st) return AtPath(st.error(), path);
    return false;
  }
  if (*kind != kindOf(want)) return TypeError(r, path, wantName(want), *kind);
  return true;
}

// Returns st, or its error naming path.
[[gnu::always_inline]] inline Status named(Status st, const Path& path) {
  if (!st) st = AtPath(st.error(), path);
  return st;
}

template <class T, class Table>
Status readObject(Reader& r, T& out, const Table& table, const Path& path);

// Reads the next value into a struct, by its binding's table or else its TableOf.
template <class M, class Nested>
Status readStruct(Reader& r, M& target, const Nested& nested, const Path& path) {
  if constexpr (!std::is_same_v<Nested, NoFields>) {
    return readObject(r, target, nested, path);
  } else {
    static_assert(kHasTableOf<M>, "a member of this type needs the table of its own fields");
    return readObject(r, target, TableOf<M>::fields, path);
  }
}

// Reads the next value, of kind want, with read(); null is read and leaves the target as it
// was, unless onNull says otherwise.
template <class Read, class OnNull>
[[gnu::always_inline]] inline Status readKind(Reader& r, Want want, const Path& path, Read&& read,
                                              OnNull&& onNull) {
  if (!starts(want, r.NextByte())) {
    Result<bool> ready = beforeValue(r, want, path);
    if (!ready) return ready.error();
    if (!*ready) {
      onNull();
      return {};
    }
  }
  return read();
}

template <class Read>
[[gnu::always_inline]] inline Status readKind(Reader& r, Want want, const Path& path, Read&& read) {
  return readKind(r, want, path, std::forward<Read>(read), [] {});
}

// Returns the whole number n as an M, or nothing when it is outside M's range.
template <class M>
constexpr std::optional<M> integerOf(const WholeNumber& n) noexcept {
  using L = std::numeric_limits<M>;
  if (!n.fits) return std::nullopt;
  if (!n.negative) {
    if (n.magnitude > static_cast<std::make_unsigned_t<M>>(L::max())) return std::nullopt;
    return static_cast<M>(n.magnitude);
  }
  if (n.magnitude == 0) return M{0};  // -0
  if constexpr (std::is_unsigned_v<M>) {
    return std::nullopt;
  } else {
    // The magnitude of M's least value, which M itself cannot hold, in unsigned arithmetic.
    using U = std::make_unsigned_t<M>;
    const U least = static_cast<U>(static_cast<U>(-(L::min() + 1)) + 1);
    if (n.magnitude > least) return std::nullopt;
    // magnitude - 1 fits in M; negate it and take one more, well defined down to M's least.
    return static_cast<M>(-static_cast<M>(n.magnitude - 1) - 1);
  }
}

template <class M, class Nested>
Status readValue(Reader& r, M& target, const Nested& nested, const Path& path) {
  if constexpr (std::is_same_v<M, std::string>) {
    return readKind(r, Want::kString, path, [&] { return named(r.ReadString(target), path); });
  } else if constexpr (std::is_same_v<M, RawJSON>) {
    Result<std::string_view> raw = r.ReadRaw();
    if (!raw) return AtPath(raw.error(), path);
    target.bytes().assign(raw->data(), raw->size());
    return {};
  } else if constexpr (std::is_same_v<M, bool>) {
    return readKind(r, Want::kBool, path, [&]() -> Status {
      Result<bool> v = r.ReadBool();
      if (!v) return AtPath(v.error(), path);
      target = *v;
      return {};
    });
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return readKind(r, Want::kInteger, path, [&]() -> Status {
      Result<std::int64_t> v = r.ReadInt();
      if (!v) return AtPath(v.error(), path);
      target = *v;
      return {};
    });
  } else if constexpr (kIsInteger<M>) {
    return readKind(r, Want::kInteger, path, [&]() -> Status {
      const std::size_t at = r.offset();
      Result<WholeNumber> v = r.ReadWhole();
      if (!v) return AtPath(v.error(), path);
      std::optional<M> value = integerOf<M>(*v);
      if (!value) {
        return AtPath(
            OutOfRange(at, v->text, std::numeric_limits<M>::min(), std::numeric_limits<M>::max()),
            path);
      }
      target = *value;
      return {};
    });
  } else if constexpr (kIsCharacter<M>) {
    static_assert(!kIsCharacter<M>,
                  "a character member has no JSON form: make it std::string, or an integer "
                  "type such as std::int8_t for a small number");
    return {};
  } else if constexpr (std::is_same_v<M, double>) {
    return readKind(r, Want::kNumber, path, [&]() -> Status {
      Result<double> v = r.ReadDouble();
      if (!v) return AtPath(v.error(), path);
      target = *v;
      return {};
    });
  } else if constexpr (IsOptional<M>::value) {
    // null makes it absent; any other value replaces it whole.
    Result<Kind> kind = r.Peek();
    if (!kind) return AtPath(kind.error(), path);
    if (*kind == Kind::kNull) {
      target.reset();
      return named(r.ReadNull(), path);
    }
    typename M::value_type value{};
    if (Status st = readValue(r, value, nested, path); !st) return st;
    target = std::move(value);
    return {};
  } else if constexpr (IsVector<M>::value) {
    // null empties it; an array replaces it whole.
    return readKind(
        r, Want::kArray, path,
        [&]() -> Status {
          if (Status st = r.BeginArray(); !st) return AtPath(st.error(), path);
          M items;
          for (;;) {
            Result<bool> more = r.NextElement();
            if (!more) return AtPath(more.error(), path);
            if (!*more) break;
            const Path at = path.Index(items.size());
            if (Status st = readValue(r, items.emplace_back(), nested, at); !st) return st;
          }
          target = std::move(items);
          return {};
        },
        [&] { target.clear(); });
  } else {
    return readStruct(r, target, nested, path);
  }
}

// Reads the value of binding index I of table into out.
template <class T, class Table, std::size_t I = 0>
Status readMember(Reader& r, T& out, const Table& table, std::size_t index, const Path& path) {
  if constexpr (I < std::tuple_size_v<Table>) {
    if (index == I) {
      const auto& b = std::get<I>(table);
      return readValue(r, out.*b.member, nestedOf(b), path.Key(b.key));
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

// Returns the index of the binding that key fills, or -1: the one after the binding matched
// last when it is an exact match (keys are distinct, so it is the one MatchField would find),
// else MatchField's.
template <std::size_t N>
[[gnu::always_inline]] inline int matchKey(std::string_view key,
                                           const std::array<std::string_view, N>& keys,
                                           std::size_t expected) noexcept {
  if (expected < N && sameBytes(key, keys[expected])) return static_cast<int>(expected);
  return MatchField(key, keys);
}

template <class T, class Table>
Status readObject(Reader& r, T& out, const Table& table, const Path& path) {
  if (!starts(Want::kObject, r.NextByte())) {
    Result<bool> ready = beforeValue(r, Want::kObject, path);
    if (!ready) return ready.error();
    if (!*ready) return {};
  }
  if (Status st = r.BeginObject(); !st) return AtPath(st.error(), path);
  const auto keys = keysOf(table);
  std::string& key = keyScratch();
  std::size_t expected = 0;
  for (;;) {
    Result<bool> more = r.NextKey(key);
    if (!more) return AtPath(more.error(), path);
    if (!*more) return {};
    const int field = matchKey(key, keys, expected);
    if (field < 0) {
      if (Status st = r.Skip(); !st) return AtPath(st.error(), path.Key(key));
      continue;
    }
    expected = static_cast<std::size_t>(field) + 1;
    if (Status st = readMember(r, out, table, static_cast<std::size_t>(field), path); !st) {
      return st;
    }
  }
}

}  // namespace bind_detail

// Reads the next value, an object or null, into out by table; members without a key in the
// object keep what they held. After a failure out may hold part of the object.
template <class T, class Table>
Status ReadObject(Reader& r, T& out, const Table& table, const Path& path) {
  return bind_detail::readObject(r, out, table, path);
}

// Decodes text, one object or null with nothing but whitespace around it, into a T made
// with T{} and filled by table. Empty text is an error, as for the reader.
template <class T, class Table>
Result<T> DecodeObject(std::string_view text, const Table& table, const Path& path) {
  // Filled inside its result, so the value is never moved.
  Result<T> out{T{}};
  Reader r(text);
  if (Status st = ReadObject(r, *out, table, path); !st) {
    out = st.error();
  } else if (Status end = r.Finish(); !end) {
    out = end.error();
  }
  return out;
}

template <class T, class Table>
Result<T> DecodeObject(std::string_view text, const Table& table, std::string_view name) {
  return DecodeObject<T>(text, table, Path(name));
}

}  // namespace kivext::json
