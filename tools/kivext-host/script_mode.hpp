// Script mode: run a script against the extension and print the transcript on stdout.
#pragma once

#include "options.hpp"

namespace kivext_host {

// Returns the host's exit status: 0 when every action got its answer, nothing went wrong
// and the extension exited with status 0; 1 otherwise.
int RunScriptMode(const Options& options);

}  // namespace kivext_host
