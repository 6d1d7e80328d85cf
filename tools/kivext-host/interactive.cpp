/*
 * Does the checks that can fail while the terminal is still in its normal mode, then enters full
 * screen, runs the app and restores the screen before printing its report.
 */
#include "interactive.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "interactive_app.hpp"
#include "startup.hpp"
#include "terminal.hpp"

namespace kivext_host {

int RunInteractive(const Options& options) {
  const char* term = std::getenv("TERM");
  auto caps = LoadTerminalCaps(term != nullptr ? term : "", STDOUT_FILENO);
  if (!caps) {
    std::cerr << "kivext-host: full-screen mode cannot run here: " << caps.error().message << "\n";
    return 1;
  }
  // Set before caps is moved into the terminal below.
  caps->utf8 = LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  auto config = MakeHostConfig(options);
  if (!config) {
    std::cerr << "kivext-host: " << config.error().message << "\n";
    return 1;
  }
  auto terminal = Terminal::Enter(STDIN_FILENO, STDOUT_FILENO, std::move(*caps));
  if (!terminal) {
    std::cerr << "kivext-host: " << terminal.error().message << "\n";
    return 1;
  }
  // Keeps a reference to the terminal, so it's declared after it and destroyed first.
  InteractiveApp app(**terminal, options);
  const int status = app.Run(std::move(*config));
  (*terminal)->Restore();
  // What happened stays readable on the normal screen after the alternate one is gone.
  for (const auto& line : app.FinalReport()) std::cerr << "kivext-host: " << line << "\n";
  // The app's own status, whatever the report printed.
  return status;
}

}  // namespace kivext_host
