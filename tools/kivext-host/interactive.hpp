// Interactive mode: the extension's panel, messages and a prompt, full-screen in the terminal.
#pragma once

#include "options.hpp"

namespace kivext_host {

// Runs until :quit, Ctrl-C, SIGTERM or SIGHUP; returns the host's exit status.
int RunInteractive(const Options& options);

}  // namespace kivext_host
