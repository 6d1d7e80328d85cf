#include "script_mode.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iostream>

#include "script_runner.hpp"
#include "startup.hpp"

namespace kivext_host {

int RunScriptMode(const Options& options) {
  std::ifstream file;
  std::istream* script = &std::cin;
  if (!options.script.empty() && options.script != "-") {
    file.open(options.script);
    if (!file) {
      std::cerr << "kivext-host: cannot read script " << options.script << "\n";
      return 1;
    }
    script = &file;
  }

  TranscriptWriter transcript(std::cout);
  auto config = MakeHostConfig(options);
  if (!config) {
    transcript.Problem(config.error().message);
    return 1;
  }
  const std::string shown = config->program.substr(config->program.rfind('/') + 1);
  std::string startLine = "start " + shown;
  for (std::size_t i = 1; i < options.command.size(); ++i) startLine += " " + options.command[i];
  transcript.Note(startLine);

  auto session = StartAndHandshake(std::move(*config), transcript,
                                   [&](const auto& ack) { transcript.MaskHostValues(ack); });
  if (!session) {
    transcript.Problem(session.error().message);
    return 1;
  }

  ScriptOptions scriptOptions;
  scriptOptions.quiet = options.quiet;
  scriptOptions.shutdownWait = std::min(options.timeout, scriptOptions.shutdownWait);
  ScriptRunner runner(**session, transcript, scriptOptions);
  if (!options.run.empty()) {
    auto in = ParsePromptLine(options.run);
    if (!in || in->kind != PromptKind::kCommand) {
      transcript.Problem("--run wants a command such as '/todo', not \"" + options.run + "\"");
    } else {
      runner.Run(ScriptAction{ActionKind::kCommand, in->name, in->text, {}});
    }
  }
  runner.RunAll(*script);
  runner.Finish();

  const auto status = (*session)->exitStatus();
  const bool clean = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return transcript.problems() == 0 && clean ? 0 : 1;
}

}  // namespace kivext_host
