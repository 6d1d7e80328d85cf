// kivext-mcp: serves a kivext extension's tools and commands to MCP clients over stdio, or over
// HTTP with --http. See
// README.md beside this file.
#include <iostream>
#include <string>
#include <vector>

#include "bridge_options.hpp"
#include "bridge_run.hpp"
#include "http_run.hpp"

#ifndef KIVEXT_MCP_VERSION
#define KIVEXT_MCP_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  auto options = kivext_mcp::ParseBridgeOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "kivext-mcp: " << options.error().message << "\n";
    return 2;
  }
  if (options->help) {
    std::cout << kivext_mcp::BridgeHelpText();
    return 0;
  }
  if (options->version) {
    std::cout << "kivext-mcp " << KIVEXT_MCP_VERSION << "\n";
    return 0;
  }
  return options->http ? kivext_mcp::RunHttpBridge(*options) : kivext_mcp::RunBridge(*options);
}
