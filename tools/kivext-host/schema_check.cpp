/*
 * Checks one JSON text against another by reading both into the same kind of Value tree and
 * walking the two trees side by side. parse builds a tree recursively, parseAll wraps it for a
 * whole text, and check descends through schema and value together, carrying the path so far and
 * appending a text for each failure. Text that cannot be read becomes an error, while arguments
 * that break the schema are a successful result holding texts, so callers have to look at both.
 */
#include "schema_check.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <kivext/json/reader.hpp>

namespace kivext_host {
namespace {

using kivext::json::Kind;

// A JSON value as a tree: enough for the schema's keywords and the arguments they check.
struct Value {
  Kind kind = Kind::kNull;
  std::string text;  // a string's text, a number's or a literal's bytes
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // Searches from the front, so the first of two equal keys would count. A value that is no object
  // has no members and gives null. The pointer leads into this tree and lasts only as long as
  // members is left unchanged.
  const Value* member(std::string_view key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  // Compares whole subtrees, which lets the enum check use std::find on arrays and objects too.
  bool operator==(const Value&) const = default;
};

// Reads the value at the reader's position. out has to be fresh, since items and members are
// appended to; after an error it may be half filled.
kivext::Status parse(kivext::json::Reader& r, Value& out) {
  auto kind = r.Peek();
  if (!kind) return kind.error();
  out.kind = *kind;
  switch (*kind) {
    case Kind::kString:
      return r.ReadString(out.text);
    case Kind::kArray: {
      if (auto st = r.BeginArray(); !st) return st;
      for (;;) {
        auto more = r.NextElement();
        if (!more) return more.error();
        if (!*more) return {};
        // The element is added first and filled in place. The reference stays good because the
        // recursion appends to the child's own vectors, not to this one.
        out.items.emplace_back();
        if (auto st = parse(r, out.items.back()); !st) return st;
      }
    }
    case Kind::kObject: {
      if (auto st = r.BeginObject(); !st) return st;
      std::string key;
      for (;;) {
        auto more = r.NextKey(key);
        if (!more) return more.error();
        if (!*more) return {};
        out.members.emplace_back(key, Value{});
        if (auto st = parse(r, out.members.back().second); !st) return st;
      }
    }
    // Numbers and literals keep their raw bytes: isInteger looks at the spelling, and
    // additionalProperties is compared with the text false.
    default: {
      auto raw = r.ReadRaw();
      if (!raw) return raw.error();
      out.text = std::string(*raw);
      return {};
    }
  }
}

kivext::Result<Value> parseAll(std::string_view text) {
  kivext::json::Reader r(text);
  Value v;
  if (auto st = parse(r, v); !st) return st.error();
  if (auto st = r.Finish(); !st) return st.error();
  return v;
}

// Goes by the spelling: 3 and -7 are integers, 3.5 and 1e3 are not.
bool isInteger(const Value& v) {
  return v.kind == Kind::kNumber && v.text.find_first_of(".eE") == std::string::npos;
}

// Whether v is of the schema type name.
bool hasType(const Value& v, const std::string& name) {
  if (name == "object") return v.kind == Kind::kObject;
  if (name == "array") return v.kind == Kind::kArray;
  if (name == "string") return v.kind == Kind::kString;
  if (name == "number") return v.kind == Kind::kNumber;
  if (name == "integer") return isInteger(v);
  if (name == "boolean") return v.kind == Kind::kBool;
  if (name == "null") return v.kind == Kind::kNull;
  return true;  // a type it does not know
}

std::string kindName(const Value& v) {
  if (isInteger(v)) return "integer";
  return std::string(kivext::json::KindName(v.kind));
}

std::string shown(const Value& v) {
  return v.kind == Kind::kString ? "\"" + v.text + "\"" : v.text;
}

void check(const Value& schema, const Value& v, const std::string& path,
           std::vector<std::string>& out) {
  // A schema that is no object holds no keywords, so v passes.
  if (schema.kind != Kind::kObject) return;
  if (const Value* type = schema.member("type")) {
    std::vector<std::string> names;
    // type may be one name or an array of names. A string has no items, so just one of these two
    // steps adds anything.
    if (type->kind == Kind::kString) names.push_back(type->text);
    for (const auto& t : type->items) {
      if (t.kind == Kind::kString) names.push_back(t.text);
    }
    if (!names.empty() &&
        std::none_of(names.begin(), names.end(), [&](const auto& n) { return hasType(v, n); })) {
      std::string want;
      // For ["string","null"] against 3 this gives "expected string or null, found integer".
      for (const auto& n : names) want += (want.empty() ? "" : " or ") + n;
      out.push_back(path + ": expected " + want + ", found " + kindName(v));
      // The other keywords are skipped after a wrong type: an action of 3 is reported once, not a
      // second time as missing from the enum.
      return;
    }
  }
  if (const Value* choices = schema.member("enum"); choices && choices->kind == Kind::kArray) {
    if (std::find(choices->items.begin(), choices->items.end(), v) == choices->items.end()) {
      std::string listed;
      for (const auto& c : choices->items) listed += (listed.empty() ? "" : ", ") + shown(c);
      out.push_back(path + ": " + shown(v) + " is not one of " + listed);
    }
  }
  if (v.kind == Kind::kObject) {
    const Value* props = schema.member("properties");
    if (const Value* required = schema.member("required")) {
      for (const auto& name : required->items) {
        // Only presence counts here: a member whose value is null is not missing.
        if (name.kind == Kind::kString && v.member(name.text) == nullptr) {
          out.push_back(path + ": missing the required \"" + name.text + "\"");
        }
      }
    }
    const Value* extra = schema.member("additionalProperties");
    for (const auto& [key, member] : v.members) {
      const Value* sub = props != nullptr ? props->member(key) : nullptr;
      // An empty sub-schema still makes the key a known one: with properties {"a":{}}, a passes
      // with whatever value it has, and b falls through to the additionalProperties test.
      if (sub != nullptr) {
        check(*sub, member, path + "." + key, out);
      } else if (extra != nullptr && extra->kind == Kind::kBool && extra->text == "false") {
        out.push_back(path + ": \"" + key + "\" is not one of the schema's properties");
      }
    }
  }
  if (v.kind == Kind::kArray) {
    if (const Value* items = schema.member("items")) {
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        check(*items, v.items[i], path + "[" + std::to_string(i) + "]", out);
      }
    }
  }
}

}  // namespace

kivext::Result<std::vector<std::string>> CheckAgainstSchema(std::string_view schema,
                                                            std::string_view args) {
  auto s = parseAll(schema);
  if (!s) return kivext::Error{"the tool's schema: " + s.error().message};
  auto a = parseAll(args);
  if (!a) return kivext::Error{"the arguments: " + a.error().message};
  std::vector<std::string> out;
  check(*s, *a, "$", out);
  return out;
}

// A schema that cannot be read, or has no properties object, gives an empty list and no error.
std::vector<std::string> SchemaPropertyNames(std::string_view schema) {
  std::vector<std::string> out;
  auto s = parseAll(schema);
  if (!s) return out;
  if (const Value* props = s->member("properties"); props && props->kind == Kind::kObject) {
    for (const auto& [key, v] : props->members) out.push_back(key);
  }
  return out;
}

}  // namespace kivext_host
