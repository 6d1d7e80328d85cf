// The argument side of tool "todo_manage": its JSON schema and the decoding of a call's
// arguments.
#pragma once

#include <string>

#include <kivext/raw_json.hpp>
#include <kivext/result.hpp>

namespace todo {

// The arguments of one call.
struct toolArgs {
  std::string Action;
  std::string Title;
  std::string NewTitle;

  bool operator==(const toolArgs&) const = default;
};

// Returns the schema registered with the tool: built once, as a string-keyed map encoded by
// the JSON writer, so its keys stand in ascending byte order.
const std::string& toolSchema();

// Decodes a call's arguments: an object (keys matched exactly, else without regard to case;
// other keys ignored; null or a missing key leaves a field empty) or null. An absent value,
// another type, or a field that is neither a string nor null is an error.
kivext::Result<toolArgs> decodeToolArgs(const kivext::RawJSON& args);

}  // namespace todo
