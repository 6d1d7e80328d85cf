// Running the bridge: the extension started and introduced, then the client's stdin, the
// extension's pipes and the quit signals served until the client goes or the extension ends.
#pragma once

#include "bridge_options.hpp"

namespace kivext_mcp {

// Returns the process's exit status: 0 when the client closed its end (or a signal asked the
// bridge to quit) and the extension was shut down, 1 when the extension could not be started
// or ended on its own.
int RunBridge(const BridgeOptions& options);

}  // namespace kivext_mcp
