/*
 * Turns the arguments of kivext-mcp into a BridgeOptions, or into an error that says what is
 * wrong. One loop reads the options one by one, each with its value, and what remains becomes the
 * extension's command line. Rules that involve more than one option are checked after the loop, so
 * options may come in any order. The help text below repeats the options and their defaults by
 * hand and has to be kept in step with the parser.
 */
#include "bridge_options.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "command_line.hpp"

namespace kivext_mcp {

using kivext::Error;

kivext::Result<BridgeOptions> ParseBridgeOptions(const std::vector<std::string>& args) {
  BridgeOptions o;
  // Holds the name of the last such option, for the error message after the loop.
  std::string httpOnly;  // an option that only --http takes, when one was given
  kivext_host::OptionScanner scan(args);
  while (auto arg = scan.Next()) {
    if (*arg == "--help" || *arg == "-h" || *arg == "--version") {
      if (auto st = scan.NoValue(); !st) return st.error();
      (*arg == "--version" ? o.version : o.help) = true;
      continue;
    }
    static constexpr std::string_view kValued[] = {
        "--data-dir",     "--timeout",         "--http",         "--path",        "--token-file",
        "--allow-origin", "--max-connections", "--max-sessions", "--session-idle"};
    // The name is checked before its value is read, so a mistyped option is reported as unknown
    // and not as lacking a value.
    if (std::find(std::begin(kValued), std::end(kValued), *arg) == std::end(kValued)) {
      return Error{"unknown option " + *arg};
    }
    auto value = scan.Value();
    if (!value) return value.error();
    if (*arg == "--http") {
      if (auto st = ParseListenAddress(*value, o.httpOptions); !st) return st.error();
      o.http = true;
      continue;
    }
    bool httpOption = false;
    // ParseHttpOption tells through httpOption whether the name was one of its own. When it was
    // not, the option falls through to the branches below.
    if (auto st = ParseHttpOption(*arg, *value, o.httpOptions, httpOption); !st) return st.error();
    if (httpOption) {
      // Not an error yet, as --http may still follow: "--path /x --http 8080" is accepted.
      httpOnly = *arg;
      continue;
    }
    if (*arg == "--data-dir") {
      if (value->empty()) return Error{"--data-dir needs a directory"};
      o.dataDir = *value;
      continue;
    }
    // Only --timeout is meant to get this far. A new name in kValued needs a branch of its own
    // above, or its value would be read as milliseconds.
    auto ms = kivext_host::ParseMilliseconds(*arg, *value);
    if (!ms) return ms.error();
    o.timeout = *ms;
  }
  o.command = scan.Rest();
  // Help and version need no extension, so they return before the checks below. A fault found in
  // the loop still comes first: "--help --bogus" fails on the unknown option.
  if (o.help || o.version) return o;
  if (o.command.empty()) {
    return Error{
        "no extension given: kivext-mcp [--http [HOST:]PORT ...] [--data-dir DIR] [--timeout MS] "
        "-- EXTENSION [ARGS...]"};
  }
  // Without --http these options would have no effect, so giving one is an error and is not
  // silently ignored.
  if (!httpOnly.empty() && !o.http) return Error{httpOnly + " needs --http [HOST:]PORT"};
  if (o.http) {
    // Runs once all options are known, since a check such as "this host needs a token file"
    // depends on two of them.
    if (auto st = CheckHttpOptions(o.httpOptions); !st) return st.error();
  }
  return o;
}

// Returns the text without printing it, so the caller chooses the stream. The default of 5000 for
// --timeout is also the initial value of BridgeOptions::timeout; change both together.
std::string BridgeHelpText() {
  return "usage: kivext-mcp [--data-dir DIR] [--timeout MS] -- EXTENSION [ARGS...]\n"
         "       kivext-mcp --http [HOST:]PORT [--path /mcp] [--token-file FILE]\n"
         "                  [--allow-origin ORIGIN]... [--max-connections N] [--max-sessions N]\n"
         "                  [--session-idle SECONDS] [--data-dir DIR] [--timeout MS]\n"
         "                  -- EXTENSION [ARGS...]\n"
         "\n"
         "Serves a kivext extension's tools and commands to an MCP client over stdio: the\n"
         "client starts kivext-mcp, which starts the extension as its child. With --http it\n"
         "serves any number of clients over MCP's Streamable HTTP transport instead, every\n"
         "session sharing the one extension.\n"
         "\n"
         "  --http [HOST:]PORT     listen there (HOST default 127.0.0.1; PORT 0: a free one);\n"
         "                         a HOST other than loopback needs --token-file\n"
         "  --path PATH            the endpoint's path (default /mcp)\n"
         "  --token-file FILE      every request needs \"Authorization: Bearer\" and the\n"
         "                         file's first line\n"
         "  --allow-origin ORIGIN  a browser origin allowed besides the address's own\n"
         "                         (repeatable; * allows every origin)\n"
         "  --max-connections N    open connections at once (default 1024)\n"
         "  --max-sessions N       sessions at once (default 1024)\n"
         "  --session-idle SECONDS a session unused this long ends (default 3600)\n"
         "  --data-dir DIR         the extension's data directory (default:\n"
         "                         $XDG_DATA_HOME/kivext-mcp/NAME, else\n"
         "                         ~/.local/share/kivext-mcp/NAME)\n"
         "  --timeout MS           how long the extension may take to start, and to read a\n"
         "                         frame (default 5000)\n"
         "  --version              print the version\n"
         "  --help                 print this text\n";
}

}  // namespace kivext_mcp
