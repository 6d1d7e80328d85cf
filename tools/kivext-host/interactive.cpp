#include "interactive.hpp"

#include "script_mode.hpp"

namespace kivext_host {
int RunInteractive(const Options& options) {
  return RunScriptMode(options);
}
}  // namespace kivext_host
