// The command line of kivext-host.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kivext/result.hpp>

namespace kivext_host {

struct Options {
  bool help = false;
  bool version = false;
  std::string dataDir;
  std::string provider = "mock";
  std::string model = "mock-model";
  std::string run;     // "/NAME ARGS" to invoke after the handshake; empty for none
  std::string script;  // script file; "-" for stdin; empty: decided by the terminals
  std::chrono::milliseconds timeout{5000};
  std::chrono::milliseconds quiet{200};
  bool frames = false;
  bool strict = false;
  bool fakeClock = false;  // times the host reports read 0 ms, for transcripts that never vary
  std::string log;  // a file that gets every frame both ways, as a transcript  // script: a key
                    // with no reply fails the run, as a missed answer does
  std::uint64_t logMax = 64ULL * 1024 * 1024;  // --log stops, saying so, at this many bytes
  bool watch = false;                // interactive: restart the extension when its file changes
  std::string record;                // interactive: a file that gets what the user did, as a script
  std::vector<std::string> command;  // the extension and its arguments
};

// Parses argv (without the program name). "--name value" and "--name=value" both work;
// everything after "--", or from the first argument that is not an option, is the extension's
// command line.
kivext::Result<Options> ParseOptions(const std::vector<std::string>& args);

// Returns the text --help prints.
std::string HelpText();

}  // namespace kivext_host
