/*
 * Builds the session's configuration from the options, giving up at the first path that does not
 * resolve.
 */
#include "startup.hpp"

#include "data_dir.hpp"

namespace kivext_host {

kivext::Result<HostConfig> MakeHostConfig(const Options& options) {
  auto program = ResolveProgram(options.command.front());
  if (!program) return program.error();
  HostConfig config;
  config.program = std::move(*program);
  // The whole command, its first word as given; only program holds the resolved file.
  config.args = options.command;
  config.provider = options.provider;
  config.model = options.model;
  if (!options.dataDir.empty()) {
    auto dir = AbsoluteDataDir(options.dataDir, WorkingDirectory());
    if (!dir) return dir.error();
    config.dataDir = std::move(*dir);
  }
  config.timeout = options.timeout;
  return config;
}

}  // namespace kivext_host
