#include "script_mode.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>
#include <system_error>

#include "frame_log.hpp"
#include "quit_signals.hpp"
#include "script_runner.hpp"
#include "script_source.hpp"
#include "startup.hpp"

namespace kivext_host {

int RunScriptMode(const Options& options) {
  int scriptFd = STDIN_FILENO;
  if (!options.script.empty() && options.script != "-") {
    scriptFd = ::open(options.script.c_str(), O_RDONLY | O_CLOEXEC);
    if (scriptFd < 0) {
      std::cerr << "kivext-host: cannot read script " << options.script << ": "
                << std::generic_category().message(errno) << "\n";
      return 1;
    }
  }
  // Closed on every way out; stdin is left alone.
  struct CloseScript {
    int fd;
    ~CloseScript() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closeScript{scriptFd};
  QuitSignals signals;

  TranscriptWriter transcript(std::cout);
  std::unique_ptr<FrameLog> log;
  if (!options.log.empty()) {
    auto opened = FrameLog::Open(options.log, options.fakeClock, options.logMax);
    if (!opened) {
      transcript.Problem(opened.error().message);
      return 1;
    }
    log = std::move(*opened);
    transcript.MirrorReportsTo(&log->writer());
  }
  TeeListener listener(transcript, log.get());
  auto config = MakeHostConfig(options);
  if (!config) {
    transcript.Problem(config.error().message);
    return 1;
  }
  const std::string shown = config->program.substr(config->program.rfind('/') + 1);
  std::string startLine = "start " + shown;
  for (std::size_t i = 1; i < options.command.size(); ++i) startLine += " " + options.command[i];
  transcript.Note(startLine);
  if (log) log->Note(startLine);

  StartupWatch watch;
  if (signals.fd() >= 0) {
    watch.fds.push_back(signals.fd());
    watch.onReadable = [&](int) -> kivext::Status {
      return kivext::Error{"interrupted by " + SignalName(signals.Take()) +
                           " while the extension was starting"};
    };
  }
  auto session = StartAndHandshake(
      std::move(*config), listener, [&](const auto& ack) { transcript.MaskHostValues(ack); },
      watch);
  if (!session) {
    transcript.Problem(session.error().message);
    return signals.Take() != 0 ? 128 + signals.Take() : 1;
  }

  ScriptOptions scriptOptions;
  scriptOptions.quiet = options.quiet;
  scriptOptions.shutdownWait = std::min(options.timeout, scriptOptions.shutdownWait);
  scriptOptions.signals = &signals;
  scriptOptions.strict = options.strict;
  scriptOptions.fakeClock = options.fakeClock;
  ScriptRunner runner(**session, transcript, scriptOptions);
  if (!options.run.empty()) {
    auto in = ParsePromptLine(options.run);
    if (!in || in->kind != PromptKind::kCommand) {
      transcript.Problem("--run wants a command such as '/todo', not \"" + options.run + "\"");
    } else {
      runner.Run(ScriptAction{ActionKind::kCommand, in->name, in->text, {}});
    }
  }
  ScriptSource script(scriptFd);
  runner.RunAll(script);
  runner.Finish();
  if (runner.interrupted() != 0) return 128 + runner.interrupted();

  const auto status = (*session)->exitStatus();
  const bool clean = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return transcript.problems() == 0 && clean ? 0 : 1;
}

}  // namespace kivext_host
