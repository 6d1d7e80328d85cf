// A check of a tool's arguments against the JSON schema the tool announced, before the host
// sends them: the common keywords of an object schema (type, required, properties, enum,
// items, additionalProperties false), each failure named by its path ("$.action: ...").
// Keywords it does not know are taken as met.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <kivext/result.hpp>

namespace kivext_host {

// Returns what in args breaks schema, one text a failure; nothing when args meet it. Fails
// when args or schema is no JSON.
kivext::Result<std::vector<std::string>> CheckAgainstSchema(std::string_view schema,
                                                            std::string_view args);

// Returns the keys of the schema's "properties", in their order (for completion).
std::vector<std::string> SchemaPropertyNames(std::string_view schema);

}  // namespace kivext_host
