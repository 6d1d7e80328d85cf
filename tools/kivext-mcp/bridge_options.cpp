/*
 * Turns the arguments into BridgeOptions, or into the first error met, and holds the usage text.
 * OptionScanner hands out one option at a time; the loop checks it, takes its value where it needs
 * one, and leaves the rest of the line as the extension's command. Later options overwrite earlier
 * ones, so of two --timeout values the second counts.
 */
#include "bridge_options.hpp"

#include "command_line.hpp"

namespace kivext_mcp {

using kivext::Error;

kivext::Result<BridgeOptions> ParseBridgeOptions(const std::vector<std::string>& args) {
  BridgeOptions o;
  kivext_host::OptionScanner scan(args);
  while (auto arg = scan.Next()) {
    // The loop goes on after a flag, so "--help --bogus" still fails as an unknown option.
    if (*arg == "--help" || *arg == "-h" || *arg == "--version") {
      if (auto st = scan.NoValue(); !st) return st.error();
      (*arg == "--version" ? o.version : o.help) = true;
      continue;
    }
    if (*arg != "--data-dir" && *arg != "--timeout") return Error{"unknown option " + *arg};
    auto value = scan.Value();
    if (!value) return value.error();
    if (*arg == "--data-dir") {
      if (value->empty()) return Error{"--data-dir needs a directory"};
      o.dataDir = *value;
      continue;
    }
    auto ms = kivext_host::ParseMilliseconds(*arg, *value);
    if (!ms) return ms.error();
    o.timeout = *ms;
  }
  o.command = scan.Rest();
  // RunBridge reads command.front(), so a run needs at least one entry here; help and version do
  // not.
  if (o.command.empty() && !o.help && !o.version) {
    return Error{
        "no extension given: kivext-mcp [--data-dir DIR] [--timeout MS] -- EXTENSION "
        "[ARGS...]"};
  }
  return o;
}

std::string BridgeHelpText() {
  return "usage: kivext-mcp [--data-dir DIR] [--timeout MS] -- EXTENSION [ARGS...]\n"
         "\n"
         "Serves a kivext extension's tools and commands to an MCP client over stdio: the\n"
         "client starts kivext-mcp, which starts the extension as its child.\n"
         "\n"
         "  --data-dir DIR  the extension's data directory (default:\n"
         "                  $XDG_DATA_HOME/kivext-mcp/NAME, else ~/.local/share/kivext-mcp/NAME)\n"
         "  --timeout MS    how long the extension may take to start, and to read a frame\n"
         "                  (default 5000)\n"
         "  --version       print the version\n"
         "  --help          print this text\n";
}

}  // namespace kivext_mcp
