/*
 * Turns a schema's text into a check for a typed tool's calls; when parsing fails it logs why and
 * returns nullopt.
 */
#include <kivext/typed_tool.hpp>

#include <kivext/extension.hpp>

namespace kivext::detail {

std::optional<json::SchemaCheck> typedToolCheck(const Extension& self, const std::string& schema) {
  Result<json::SchemaCheck> check = json::SchemaCheck::Parse(schema);
  if (!check) {
    self.Logf("typed tool schema cannot be checked, its calls go unchecked: %v", check.error());
    return std::nullopt;
  }
  return std::move(*check);
}

}  // namespace kivext::detail
