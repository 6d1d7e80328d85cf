/*
 * Decodes single string, boolean and integer fields. Each reader hands readUnlessNull a callback,
 * which runs only once the value's kind has matched; a mismatch goes to typeError, which spells
 * out the path.
 */
#include "json_fields.hpp"

#include <kivext/format.hpp>

namespace todo {

using kivext::Status;
using kivext::json::Kind;
using kivext::json::Reader;

// The dot is added only when something precedes the key: "items", 3 and "done" give
// "items[3].done", while a lone "cursor" gets no dot.
std::string fieldPath::text() const {
  std::string out(parent_);
  if (index_) out += kivext::Format("[%d]", *index_);
  if (!key_.empty()) {
    if (!out.empty()) out += '.';
    out += key_;
  }
  return out;
}

kivext::Error typeError(const Reader& r, const fieldPath& path, std::string_view want, Kind got) {
  return r.ErrorHere(
      kivext::Format("%s: expected %s, found %s", path.text(), want, kivext::json::KindName(got)));
}

Status readStringField(Reader& r, const fieldPath& path, std::string& target) {
  return readUnlessNull(r, path, Kind::kString, "string", [&] { return r.ReadString(target); });
}

// target is assigned only after a successful read, so an error leaves it unchanged.
Status readBoolField(Reader& r, const fieldPath& path, bool& target) {
  return readUnlessNull(r, path, Kind::kBool, "true or false", [&]() -> Status {
    auto b = r.ReadBool();
    if (!b) return b.error();
    target = *b;
    return {};
  });
}

Status readIntField(Reader& r, const fieldPath& path, std::int64_t& target) {
  return readUnlessNull(r, path, Kind::kNumber, "integer", [&]() -> Status {
    auto v = r.ReadInt();
    if (!v) return v.error();
    target = *v;
    return {};
  });
}

}  // namespace todo
