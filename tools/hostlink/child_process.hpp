// The extension as a child process: its stdin, stdout and stderr on pipes, in a process group
// of its own so that a Ctrl-C in the host's terminal reaches the host alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/result.hpp>

namespace kivext_host {

using Clock = std::chrono::steady_clock;

// Returns the file that running name would execute: name itself when it holds a '/', else
// the first executable file of that name in $PATH. The result is made absolute, symbolic
// links resolved, so its directory is the extension's own.
kivext::Result<std::string> ResolveProgram(std::string_view name);

// Returns the directory part of an absolute path ("/" for a file at the root).
std::string DirectoryOf(std::string_view path);

// Returns a signal's name: "SIGTERM" (or "signal 77" for one without a name).
std::string SignalName(int sig);

// Returns a wait status in words: "exited with status 3", "was killed by signal 9 (Killed)".
std::string DescribeWaitStatus(int status);

class ChildProcess {
 public:
  // Starts program (an absolute path) with args (args[0] is the name it is shown under). The
  // child's signal dispositions are reset to their defaults (the host ignores SIGPIPE).
  static kivext::Result<ChildProcess> Spawn(const std::string& program,
                                            const std::vector<std::string>& args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();  // ends the process group (EndGroup with a short grace), and reaps it

  pid_t pid() const noexcept { return pid_; }
  int stdoutFd() const noexcept { return out_; }
  int stderrFd() const noexcept { return err_; }
  // The write end of the child's stdin (non-blocking; -1 once closed), for a caller that writes
  // without waiting instead of through Write.
  int stdinFd() const noexcept { return in_; }

  // Writes all of bytes to the child's stdin, waiting at most until deadline for room in the
  // pipe. Fails when the child has closed its input, or is not reading it. A write that fails
  // after part of bytes went out closes the child's input for good (inputCut).
  kivext::Status Write(std::string_view bytes, Clock::time_point deadline);
  // Whether a write was cut off part-way, so nothing more may be written.
  bool inputCut() const noexcept { return cut_; }
  // The child then sees the end of its input.
  void CloseStdin() noexcept;
  bool stdinOpen() const noexcept { return in_ >= 0; }

  // Reaps the child when it has ended; returns its wait status (also on later calls).
  std::optional<int> TryWait() noexcept;
  // Waits until the child has ended or deadline passes.
  std::optional<int> WaitUntil(Clock::time_point deadline) noexcept;
  // Sends sig to the child's whole process group, unless it has been reaped.
  void SignalGroup(int sig) noexcept;
  // Ends whatever is left of the child's process group, the child itself included: SIGTERM,
  // up to grace for it to go, then SIGKILL. Returns the signal it had to send (0: none, the
  // group was empty). Later calls do nothing.
  int EndGroup(std::chrono::milliseconds grace) noexcept;

  // Closes a read end once it has reached its end.
  void CloseStdout() noexcept;
  void CloseStderr() noexcept;

 private:
  ChildProcess(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  // Reaps the child and, the host being their subreaper, the group's orphans; returns
  // whether any process of the group is left.
  bool groupAlive() noexcept;

  std::optional<int> status_;
  bool groupEnded_ = false;
  bool cut_ = false;
};

}  // namespace kivext_host
