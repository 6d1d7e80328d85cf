// SIGINT, SIGTERM and SIGHUP turned into bytes on a pipe, for script mode: the host's waits
// poll the pipe beside the extension's output, so a signal ends the run in the host's own
// time (report, shutdown, the process group ended) instead of killing it outright.
#pragma once

namespace kivext_host {

class QuitSignals {
 public:
  // Installs the handlers; one at a time per process. Without a pipe the signals keep their
  // default action.
  QuitSignals();
  // Gives the signals their default action back.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Readable once a signal has come; -1 when the handlers could not be installed.
  int fd() const noexcept;
  // Reads what fd holds; returns the first signal that came (0: none yet).
  int Take() noexcept;

 private:
  int first_ = 0;
};

}  // namespace kivext_host
