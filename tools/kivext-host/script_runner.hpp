// Script mode: runs one action a line against a started extension and writes the transcript.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host_flows.hpp"
#include "host_session.hpp"
#include "quit_signals.hpp"
#include "script_source.hpp"
#include "transcript.hpp"
#include "user_input.hpp"

namespace kivext_host {

struct ScriptOptions {
  // How long the host listens after an action that gets no answer (and after a notify that a
  // key's render may still follow), counted from the last line the extension wrote.
  std::chrono::milliseconds quiet{200};
  std::chrono::milliseconds shutdownWait{3000};
  // A key that gets no render or notify: false, the quiet time ends the wait with "no reply";
  // true, only the timeout does, and it is a problem.
  bool strict = false;
  // The host's clock stands still: the times it reports read 0 ms.
  bool fakeClock = false;
  // Watched during every wait: a signal ends the run (not owned; may be null).
  QuitSignals* signals = nullptr;
};

class ScriptRunner {
 public:
  ScriptRunner(HostSession& session, TranscriptWriter& transcript, ScriptOptions options)
      : session_(session), transcript_(transcript), options_(options) {}

  // Runs action; problems (timeouts, an extension that has ended) go into the transcript.
  void Run(const ScriptAction& action);
  // Runs every line of script in turn; a line that does not parse is reported and skipped.
  // A signal stops it: the rest of the script is skipped.
  void RunAll(ScriptSource& script);
  // Shuts the extension down unless a shutdown action did so already.
  void Finish(bool explicitShutdown = false);
  // The signal that ended the run (0: none).
  int interrupted() const noexcept { return interrupted_; }

 private:
  enum class Outcome { kAnswered, kTimedOut, kEnded, kInterrupted };
  // The session's next event; nothing once a signal has come.
  std::optional<ExtEvent> next(Clock::time_point deadline);
  void onInterrupt();
  template <class Pred>
  Outcome waitFor(Pred answered, const std::string& what);
  void listenUntilQuiet();
  void waitForRender(const std::string& panel);
  // Runs a turn or a tool call step by step; an intercept that gets no answer ends it.
  void runFlow(HostFlow flow, bool isTurn);
  void warnOfSchemaFaults(const ScriptAction& a);

  template <class Record>
  bool send(const Record& record);

  HostSession& session_;
  TranscriptWriter& transcript_;
  ScriptOptions options_;
  std::string panel_;  // the panel keys go to; set by `panel`, else the one opened last
  bool panelChosen_ = false;
  bool shutDown_ = false;
  int interrupted_ = 0;
  std::int64_t turns_ = 0;
};

}  // namespace kivext_host
