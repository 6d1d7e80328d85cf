#include "bridge_options.hpp"

#include <charconv>
#include <optional>

namespace kivext_mcp {

using kivext::Error;

kivext::Result<BridgeOptions> ParseBridgeOptions(const std::vector<std::string>& args) {
  BridgeOptions o;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (!arg.starts_with("-") || arg == "-") break;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    if (arg != "--data-dir" && arg != "--timeout") return Error{"unknown option " + arg};
    if (!value) {
      if (i + 1 >= args.size()) return Error{arg + " needs a value"};
      value = args[++i];
    }
    if (arg == "--data-dir") {
      if (value->empty()) return Error{"--data-dir needs a directory"};
      o.dataDir = *value;
      continue;
    }
    long long ms = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), ms);
    if (ec != std::errc() || end != value->data() + value->size() || ms <= 0 || ms > 86400000) {
      return Error{"--timeout wants a number of milliseconds from 1 to 86400000, not \"" + *value +
                   "\""};
    }
    o.timeout = std::chrono::milliseconds(ms);
  }
  o.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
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
