// Checking a JSON value against a JSON schema: the schemas SchemaOf makes
// (<kivext/json/schema.hpp>), and any other written with the same words, so that a typed tool
// and a host checking the schema a tool announced speak of a call's faults alike.
//
// The words understood: "type" (a name or a list of names: "string", "integer", "number",
// "boolean", "object", "array", "null"), "properties", "required", "items", "enum" (values
// compared in compact form), "minimum" and "maximum". Every other word is ignored, so a schema
// using more says less here, never something false. Keys are matched exactly, as the schema
// says them; members the schema does not name are allowed. An "integer" is a whole number
// without fraction or exponent, as the binder reads one.
//
// A fault is an error "at offset N: <path>: <rule>", N the offset of the value at fault (for a
// missing key, of the object that lacks it):
//   at offset 10: args.action: expected one of "list", "add"
//   at offset 0: args.title: required
//   at offset 9: args.count: expected integer, found string
//   at offset 9: args.count: expected at least 1
//   at offset 9: args.count: expected integer, found 1.5
// Text that is not JSON at all gives the reader's error, with its path.
#pragma once

#include <memory>
#include <string_view>

#include <kivext/json/bind.hpp>
#include <kivext/result.hpp>

namespace kivext::json {

namespace schema_detail {
struct CheckNode;
}  // namespace schema_detail

class SchemaCheck {
 public:
  // Returns the check of schema, a JSON object; an error when schema is not JSON, not an
  // object, nested deeper than 64 levels, or uses one of the words above with a value of the
  // wrong kind.
  static Result<SchemaCheck> Parse(std::string_view schema);

  // Returns the first fault of value against the schema, named from path; success when it has
  // none. Thread-safe: a check holds no state of its own after Parse.
  Status Check(std::string_view value, const Path& path) const;

 private:
  explicit SchemaCheck(std::shared_ptr<const schema_detail::CheckNode> root)
      : root_(std::move(root)) {}
  std::shared_ptr<const schema_detail::CheckNode> root_;
};

}  // namespace kivext::json
