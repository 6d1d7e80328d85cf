#include "tool_args.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <kivext/json/bind.hpp>
#include <kivext/json/writer.hpp>

#include "tool_actions.hpp"

namespace todo {
namespace {

// A JSON value of the schema: a string, a list of strings, or a string-keyed map whose keys
// are kept in ascending byte order, the order in which the writer puts them.
struct schemaValue {
  enum class Type { kString, kList, kMap };

  static schemaValue string(std::string s) {
    schemaValue v(Type::kString);
    v.text = std::move(s);
    return v;
  }
  static schemaValue list(std::vector<std::string> items) {
    schemaValue v(Type::kList);
    v.items = std::move(items);
    return v;
  }
  static schemaValue map() { return schemaValue(Type::kMap); }

  schemaValue& set(std::string key, schemaValue value) {
    const auto at = std::lower_bound(keys.begin(), keys.end(), key);
    const auto index = at - keys.begin();
    if (at != keys.end() && *at == key) {
      values[static_cast<std::size_t>(index)] = std::move(value);
    } else {
      keys.insert(at, std::move(key));
      values.insert(values.begin() + index, std::move(value));
    }
    return *this;
  }

  void write(kivext::json::Writer& w) const {
    switch (type) {
      case Type::kString:
        w.String(text);
        return;
      case Type::kList:
        w.BeginArray();
        for (const std::string& s : items) w.String(s);
        w.EndArray();
        return;
      case Type::kMap:
        w.BeginObject();
        for (std::size_t i = 0; i < keys.size(); ++i) {
          w.Key(keys[i]);
          values[i].write(w);
        }
        w.EndObject();
        return;
    }
  }

  Type type;
  std::string text;
  std::vector<std::string> items;
  std::vector<std::string> keys;
  std::vector<schemaValue> values;

 private:
  explicit schemaValue(Type t) : type(t) {}
};

std::string buildSchema() {
  auto stringType = [] { return schemaValue::map().set("type", schemaValue::string("string")); };
  schemaValue action = stringType();
  std::vector<std::string> names;
  for (const toolActionRow& row : kToolActions) names.emplace_back(row.name);
  action.set("enum", schemaValue::list(std::move(names)));
  schemaValue properties = schemaValue::map();
  properties.set("action", std::move(action));
  properties.set("title", stringType());
  properties.set("new_title", stringType());
  schemaValue schema = schemaValue::map();
  schema.set("type", schemaValue::string("object"));
  schema.set("properties", std::move(properties));
  schema.set("required", schemaValue::list({"action"}));
  kivext::json::Writer w;
  schema.write(w);
  return w.take();
}

constexpr auto kArgFields =
    kivext::json::Fields(kivext::json::Field("action", &toolArgs::Action),
                         kivext::json::Field("title", &toolArgs::Title),
                         kivext::json::Field("new_title", &toolArgs::NewTitle));

}  // namespace

const std::string& toolSchema() {
  static const std::string schema = buildSchema();
  return schema;
}

kivext::Result<toolArgs> decodeToolArgs(const kivext::RawJSON& args) {
  return kivext::json::DecodeObject<toolArgs>(args.bytes(), kArgFields, "args");
}

}  // namespace todo
