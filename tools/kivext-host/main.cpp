// kivext-host: runs an extension as the host application would, full-screen in a terminal or
// from a script. See README.md beside this file.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "interactive.hpp"
#include "options.hpp"
#include "script_mode.hpp"

#ifndef KIVEXT_HOST_VERSION
#define KIVEXT_HOST_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  // A closed pipe to the extension must be a failed write the host reports, not its death.
  (void)::signal(SIGPIPE, SIG_IGN);

  auto options = kivext_host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "kivext-host: " << options.error().message << "\n";
    return 2;
  }
  if (options->help) {
    std::cout << kivext_host::HelpText();
    return 0;
  }
  if (options->version) {
    std::cout << "kivext-host " << KIVEXT_HOST_VERSION << "\n";
    return 0;
  }
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  if (options->script.empty() && terminal) return kivext_host::RunInteractive(*options);
  return kivext_host::RunScriptMode(*options);
}
