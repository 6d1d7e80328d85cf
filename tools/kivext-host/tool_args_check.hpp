// Before :tool sends a call: its arguments checked against the schema the tool announced,
// with the SDK's own check, so the host names a call's fault as a typed tool would.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivext_host {

class HostModel;

struct ToolArgsCheck {
  std::optional<std::string> fault;  // the first fault of the arguments, in words
  std::optional<std::string> note;   // why nothing was checked (a schema the check cannot read)
};

// Checks args against schema (the raw schema of register_tool; empty or null: nothing to
// check). Arguments that are not JSON are left to the call, which reports them.
ToolArgsCheck CheckToolArgs(std::string_view schema, std::string_view args);

// The same against the schema of the tool the extension announced as name (none: nothing to
// check).
ToolArgsCheck CheckToolCallArgs(const HostModel& model, std::string_view name,
                                std::string_view args);

// Returns the keys of the schema's "properties", in their order (for completion).
std::vector<std::string> SchemaPropertyNames(std::string_view schema);

}  // namespace kivext_host
