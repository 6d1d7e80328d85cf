// Running the bridge over HTTP: the extension started and introduced, then the HTTP server on
// a thread of its own, and the extension's pipes and the quit signals served on this one,
// until a signal asks the bridge to stop or the extension ends.
#pragma once

#include "bridge_options.hpp"

namespace kivext_mcp {

// Returns the process's exit status: 0 after SIGINT or SIGTERM and the extension's shutdown;
// 1 when the extension could not be started, ended on its own, or the address could not be
// listened on; 2 when the token file cannot be read.
int RunHttpBridge(const BridgeOptions& options);

}  // namespace kivext_mcp
