// Decoding the JSON objects the todo extension reads (todos.json and a tool call's arguments)
// member by member: keys matched against a table, unknown keys skipped, null leaving a field
// as it was, and a value of the wrong kind an error that names the field and the offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <kivext/json/reader.hpp>
#include <kivext/result.hpp>

namespace todo {

// Where a value sits, as an error names it: "cursor", "args.title", "items[3]" or
// "items[3].done". Turned into text only when an error needs it: a long list reads many
// fields and reports at most one.
class fieldPath {
 public:
  explicit fieldPath(std::string_view key) : key_(key) {}
  fieldPath(std::string_view parent, std::string_view key) : parent_(parent), key_(key) {}
  fieldPath(std::string_view parent, std::size_t index, std::string_view key = {})
      : parent_(parent), index_(index), key_(key) {}

  std::string text() const;

 private:
  std::string_view parent_;
  std::optional<std::size_t> index_;  // of the element of parent_ that holds key_
  std::string_view key_;
};

// Returns the error "<path>: expected <want>, found <got>" at the reader's offset.
kivext::Error typeError(const kivext::json::Reader& r, const fieldPath& path, std::string_view want,
                        kivext::json::Kind got);

// Reads the next value with read() when it is of kind want. Null is read and leaves the field
// as it was; a value of another kind is a typeError naming path and wantName.
template <class Read>
kivext::Status readUnlessNull(kivext::json::Reader& r, const fieldPath& path,
                              kivext::json::Kind want, std::string_view wantName, Read&& read) {
  auto kind = r.Peek();
  if (!kind) return kind.error();
  if (*kind == kivext::json::Kind::kNull) return r.ReadNull();
  if (*kind != want) return typeError(r, path, wantName, *kind);
  return read();
}

// Each reads the next value, a string, a boolean or an integer, into target by readUnlessNull.
kivext::Status readStringField(kivext::json::Reader& r, const fieldPath& path, std::string& target);
kivext::Status readBoolField(kivext::json::Reader& r, const fieldPath& path, bool& target);
kivext::Status readIntField(kivext::json::Reader& r, const fieldPath& path, std::int64_t& target);

// Reads the next value, an object or null, by readUnlessNull. Members whose key MatchField
// finds in keys go to readMember(index in keys), which reads exactly one value; the others
// are skipped.
template <class ReadMember>
kivext::Status readObject(kivext::json::Reader& r, const fieldPath& path,
                          std::span<const std::string_view> keys, ReadMember&& readMember) {
  return readUnlessNull(r, path, kivext::json::Kind::kObject, "object", [&]() -> kivext::Status {
    if (auto s = r.BeginObject(); !s) return s;
    std::string key;
    for (;;) {
      auto more = r.NextKey(key);
      if (!more) return more.error();
      if (!*more) return {};
      const int field = kivext::json::MatchField(key, keys);
      if (field < 0) {
        if (auto s = r.Skip(); !s) return s;
      } else if (auto s = readMember(static_cast<std::size_t>(field)); !s) {
        return s;
      }
    }
  });
}

}  // namespace todo
