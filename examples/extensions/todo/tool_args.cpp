/*
 * Applies kToolArgFields in both directions: to a schema built on first use and kept, and to each
 * call's arguments.
 */
#include "tool_args.hpp"

#include <kivext/json/schema.hpp>

namespace todo {

const std::string& toolSchema() {
  static const std::string schema = kivext::json::SchemaOf(kToolArgFields);
  return schema;
}

kivext::Result<toolArgs> decodeToolArgs(const kivext::RawJSON& args) {
  return kivext::json::DecodeObject<toolArgs>(args.bytes(), kToolArgFields, "args");
}

}  // namespace todo
