#include "startup.hpp"

namespace kivext_host {

kivext::Result<HostConfig> MakeHostConfig(const Options& options) {
  auto program = ResolveProgram(options.command.front());
  if (!program) return program.error();
  HostConfig config;
  config.program = std::move(*program);
  config.args = options.command;
  config.provider = options.provider;
  config.model = options.model;
  config.dataDir = options.dataDir;
  config.timeout = options.timeout;
  return config;
}

}  // namespace kivext_host
