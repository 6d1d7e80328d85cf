// Checking a JSON value against a JSON schema: the schemas SchemaOf makes
// (<kivext/json/schema.hpp>), and any other written with the same words, so that a typed tool
// and a host checking the schema a tool announced speak of a call's faults alike.
//
// The words understood: "type" (a name or a list of names: "string", "integer", "number",
// "boolean", "object", "array", "null"), "properties", "required", "items", "enum" (values
// compared in compact form), "minimum" and "maximum". Every other word is ignored, so a schema
// using more says less here, never something false. Keys are matched exactly, as the schema
// says them; members the schema does not name are allowed.
//
// An "integer" is a number written without fraction or exponent, by the JSON number grammar,
// as the binder reads one into an integer member and as the frames' integers are written: 3
// and -0 are integers, 1.0, 1e3, 1E+2 and 1e-3 are numbers only, so a call the check lets
// through never fails to decode for the way its numbers are written.
//
// Every fault of a value is reported, in the order of the value's text (a missing key where
// its object ends), each as "<path>: <rule>":
//   args.action: expected one of "list", "add"
//   args.title: required
//   args.items[2].title: expected string, found number
//   args.count: expected at least 1
//   args.count: expected integer, found 1e3
// A fault names no offset: the path says where, and the text checked is often not the text
// its sender wrote (a bridge re-encodes what an MCP client sent). Text that is not JSON at
// all is the one fault reported, the reader's error with its offset and path, as there the
// offset is what helps: "at offset 20: args.x: invalid literal".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/json/bind.hpp>
#include <kivext/result.hpp>

namespace kivext::json {

namespace schema_detail {
struct CheckNode;
}  // namespace schema_detail

// The faults of one value: the first ones as text, each "<path>: <rule>", and how many
// more there were beyond those.
struct SchemaFaults {
  std::vector<std::string> shown;
  std::size_t more = 0;
};

class SchemaCheck {
 public:
  // Returns the check of schema, a JSON object; an error when schema is not JSON, not an
  // object, nested deeper than 64 levels, or uses one of the words above with a value of the
  // wrong kind.
  static Result<SchemaCheck> Parse(std::string_view schema);

  // How many faults Check names before it counts the rest as "and N more": enough for every
  // fault of a hand-written call, few enough for a line a person reads.
  static constexpr std::size_t kMaxShownFaults = 16;

  // Returns the faults of value against the schema, named from path, the first `shown` of
  // them as text; none when it keeps every rule. Thread-safe: a check holds no state of its
  // own after Parse.
  SchemaFaults Faults(std::string_view value, const Path& path,
                      std::size_t shown = kMaxShownFaults) const;

  // Returns success when value keeps every rule, else an error listing its faults in one
  // line, joined by "; ", ending "; and N more" past kMaxShownFaults: "args.title: required;
  // args.count: expected at least 1". The first fault leads, as a caller quoting one expects.
  Status Check(std::string_view value, const Path& path) const;

 private:
  explicit SchemaCheck(std::shared_ptr<const schema_detail::CheckNode> root)
      : root_(std::move(root)) {}
  std::shared_ptr<const schema_detail::CheckNode> root_;
};

}  // namespace kivext::json
