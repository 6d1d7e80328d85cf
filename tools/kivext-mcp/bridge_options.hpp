// The command line of kivext-mcp.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <kivext/result.hpp>

#include "http_options.hpp"

namespace kivext_mcp {

struct BridgeOptions {
  bool help = false;
  bool version = false;
  std::string dataDir;                      // empty: the default for the extension's name
  std::chrono::milliseconds timeout{5000};  // for "ready", and for each write to the extension
  std::vector<std::string> command;         // the extension and its arguments
  bool http = false;                        // serve over HTTP (below), not stdio
  HttpOptions httpOptions;
};

// Parses argv (without the program name): "--name value" and "--name=value" both work; what
// follows "--", or the first argument that is not an option, is the extension's command line.
kivext::Result<BridgeOptions> ParseBridgeOptions(const std::vector<std::string>& args);

// The text --help prints.
std::string BridgeHelpText();

}  // namespace kivext_mcp
