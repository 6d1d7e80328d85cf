// The host's side of one extension: the child process, the frames both ways, and what the
// host knows of the extension. Single-threaded: the caller drives it through Next, which
// waits on the extension's stdout and stderr (and, optionally, descriptors of the caller's
// own, such as the terminal) with poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>

#include <kivext/result.hpp>

#include "child_process.hpp"
#include "ext_event.hpp"
#include "extproto/extproto.hpp"
#include "host_model.hpp"
#include "line_splitter.hpp"

namespace kivext_host {

// Told of everything that crosses the pipes, in the order it happens.
class SessionListener {
 public:
  virtual ~SessionListener() = default;
  virtual void OnSent(std::string_view line) = 0;  // a line written, without its line feed
  virtual void OnEvent(const ExtEvent& ev, const Applied& applied) = 0;
};

struct HostConfig {
  std::string program;            // absolute path of the extension's executable
  std::vector<std::string> args;  // its argument vector, the shown name first
  std::string provider = "mock";
  std::string model = "mock-model";
  std::string dataDir;  // an absolute path; empty: the default for the extension's name
  std::chrono::milliseconds timeout{5000};
};

// How long the host waits for the extension to exit once it has its "shutdown_ack": longer
// than the runtime's own wait for its running requests (2 s without progress), with a margin.
inline constexpr std::chrono::milliseconds kExitWaitAfterShutdown{3000};

class HostSession {
 public:
  // Starts the extension. The listener must outlive the session.
  static kivext::Result<std::unique_ptr<HostSession>> Start(HostConfig config,
                                                            SessionListener& listener);
  ~HostSession();

  // Reads the extension's introduction until its "ready" frame. Fails, saying why, when the
  // extension ends first or the timeout passes. Meanwhile a readable descriptor of watchFds
  // goes to onReadable, which may give the wait up by returning an error, and afterEvent
  // runs after each of the extension's events (to show it at once).
  kivext::Status AwaitReady(std::span<const int> watchFds = {},
                            const std::function<kivext::Status(int fd)>& onReadable = {},
                            const std::function<void()>& afterEvent = {});
  // Gives up on the extension at once, with no shutdown exchange: its input is closed, its
  // process group ended, and its exit awaited briefly.
  void Abandon();
  // Returns the "hello_ack" with everything the host tells this extension: protocol version,
  // host version, provider, model, working directory, extension and data directories.
  kivext::Result<extproto::HelloAckFromHost> MakeHelloAck() const;

  template <class Record>
  kivext::Status Send(const Record& record) {
    auto line = extproto::Encode(record);
    if (!line) return kivext::Error{"cannot encode frame: " + line.error().message};
    return writeLine(*line);
  }
  // Sends line as it stands, with a line feed.
  kivext::Status SendLine(std::string_view line);

  // Returns the next request id: "1", "2", ...
  std::string NextId() { return std::to_string(++lastId_); }

  // Returns the next event, reading the pipes as needed, or nothing when deadline passes
  // first or nothing more can come (the extension has ended and no extraFds are watched).
  // Every event goes to the listener (and into the model) before it is returned; a readable
  // descriptor of extraFds comes as kInputReady with the descriptor in status, after the
  // extension's events that are ready.
  std::optional<ExtEvent> Next(Clock::time_point deadline, std::span<const int> extraFds = {});

  struct ShutdownReport {
    bool acked = false;     // "shutdown_ack" came
    bool asked = false;     // "shutdown" was sent (the input was still open)
    bool cutShort = false;  // the watch ended the waits: the group was killed at once
    int signal = 0;         // the signal the host had to end the extension with; 0: it exited
    std::chrono::milliseconds ackWait{0};
    std::chrono::milliseconds exitWait{0};
    // Why the host had to send signal, naming the wait that ran out; empty when it exited.
    std::string Describe(bool inputCut) const;
  };
  // What the caller watches while the extension shuts down: descriptors of its own, what to do
  // when one is readable (true: stop waiting and kill the process group at once), and what to
  // do now and then meanwhile, with the time the current wait ends (to show a countdown).
  struct ShutdownWatch {
    std::vector<int> fds;
    std::function<bool(int fd)> onReadable;
    std::function<void(Clock::time_point waitEnds)> onTick;
  };
  // Ends the exchange: "shutdown" (unless the extension's input is closed already), a wait for
  // "shutdown_ack", the end of the extension's input, a wait for it to exit, and signals to
  // its process group when it does not.
  ShutdownReport Shutdown(std::chrono::milliseconds ackWait, std::chrono::milliseconds exitWait,
                          const ShutdownWatch& watch = {});
  // Ends what is left of the extension's process group (processes it started and left
  // running), and every other child the host has by then (what left the group and was
  // handed to the host as their subreaper); returns the signal that took, 0 when nothing was
  // left. Also done on destruction.
  int EndGroup();

  // The extension's stdin (non-blocking; -1 once closed), for a caller that writes its frames
  // itself without waiting for room in the pipe. Such a caller sends nothing through Send or
  // SendLine meanwhile, so that no frame is interleaved with another.
  int stdinFd() const noexcept { return child_.stdinFd(); }

  // Whether events are read and waiting, so that Next returns one without reading.
  bool hasEvents() const noexcept { return !queue_.empty(); }
  bool ended() const noexcept { return exitReported_; }
  // Whether a frame was cut off part-way: the extension's input is closed, nothing more goes.
  bool inputCut() const noexcept { return child_.inputCut(); }
  std::optional<int> exitStatus() const noexcept { return exitReported_ ? status_ : std::nullopt; }
  HostModel& model() noexcept { return model_; }
  const HostConfig& config() const noexcept { return config_; }
  Clock::time_point deadlineFromNow() const { return Clock::now() + config_.timeout; }

 private:
  HostSession(HostConfig config, SessionListener& listener, ChildProcess child);
  kivext::Status writeLine(std::string_view lineWithFeed);
  void readInto(int fd, bool isStdout);
  void onStdoutLine(std::string_view line);
  void checkExit();

  HostConfig config_;
  SessionListener& listener_;
  ChildProcess child_;
  HostModel model_;
  LineSplitter stdoutLines_;
  LineSplitter stderrLines_;
  std::deque<ExtEvent> queue_;
  std::int64_t lastId_ = 0;
  bool stdoutOpen_ = true;
  bool stderrOpen_ = true;
  std::optional<int> status_;
  std::optional<Clock::time_point> reapedAt_;
  Clock::time_point lastExitCheck_{};
  std::vector<pollfd> pollFds_;  // kept, so that a caller polling without waiting allocates nothing
  // While the extension keeps the queue full, the deadline and the caller's descriptors are
  // still looked at, no later than this.
  Clock::time_point nextOutsideCheck_{};
  bool exitReported_ = false;
  int exitFd_ = -1;  // a pidfd of the extension, readable once it has ended; -1 without one
};

}  // namespace kivext_host
