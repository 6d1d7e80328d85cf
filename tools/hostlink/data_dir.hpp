// Where an extension keeps its files when the user names no data directory: the SDK's own
// rule (the MCP mode of Run uses it too), under the host's names.
#pragma once

#include "default_data_dir.hpp"

namespace kivext_host {

using kivext::mcp::AbsoluteDataDir;
using kivext::mcp::DefaultDataDir;
using kivext::mcp::DefaultDataDirFromEnvironment;
using kivext::mcp::MakeDirectories;
using kivext::mcp::SanitizeExtensionName;
using kivext::mcp::WorkingDirectory;

}  // namespace kivext_host
