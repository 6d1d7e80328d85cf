#include "bridge_run.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>

#include "bridge.hpp"
#include "bridge_start.hpp"
#include "data_dir.hpp"
#include "frame_sender.hpp"
#include "host_session.hpp"
#include "quit_signals.hpp"

#ifndef KIVEXT_MCP_VERSION
#define KIVEXT_MCP_VERSION "0.0.0"
#endif

namespace kivext_mcp {
namespace {

// The mapping itself is the SDK's; this file is its I/O loop.
using namespace kivext::mcp;  // NOLINT(google-build-using-namespace)

using kivext_host::Clock;
using kivext_host::ExtEvent;
using std::chrono::milliseconds;

// The longest line the client may send.
constexpr std::size_t kMaxClientLine = std::size_t{64} << 20;
// Beyond this many requests in flight, or kMaxQueuedBytes waiting for the extension, the
// bridge stops reading the client until some are answered.
constexpr std::size_t kMaxInFlight = 10000;
// Replies waiting for one write to the client are written once they reach this size.
constexpr std::size_t kClientFlush = 256 * 1024;
// Once the client has closed its input, how long the bridge waits for it to take a byte of
// what is written to it before it gives it up: as long as it gives a client to take what is
// left once it is stopping.
constexpr milliseconds kClientStall = 2 * kShutdownWait + milliseconds(1000);

// Writes whole MCP messages to stdout; nothing else is ever written there. A client that
// stops reading never keeps the bridge from its quit signals: a write that finds no room waits
// for it beside the signal pipe, and beside the end of stdin: once the client has closed its
// input, a write that moves no byte for kClientStall gives the client up.
class ClientOut {
 public:
  explicit ClientOut(int quitFd) : quitFd_(quitFd) {}

  void Add(const std::string& message) {
    buf_ += message;
    buf_ += '\n';
    if (buf_.size() >= kClientFlush) Flush();
  }
  // Writes what is buffered. Returns early, keeping the rest, when a quit signal is pending;
  // past the deadline (once set) what is left is dropped.
  void Flush() {
    std::size_t done = 0;
    while (done < buf_.size() && !gone_) {
      // Most often the pipe has room: one write that gives up rather than blocks, and a wait
      // only when it could not go.
      if (noWait_) {
        iovec v{buf_.data() + done, buf_.size() - done};
        const ssize_t n = ::pwritev2(STDOUT_FILENO, &v, 1, -1, RWF_NOWAIT);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          movedAt_ = Clock::now();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL)) {
          noWait_ = false;  // no pipe (a file, a terminal): a wait for room before each write
        } else if (n < 0 && errno != EAGAIN) {
          gone_ = true;
          break;
        }
      }
      pollfd p[3] = {{STDOUT_FILENO, POLLOUT, 0}, {-1, 0, 0}, {-1, 0, 0}};
      nfds_t count = 1;
      const nfds_t quit = quitFd_ >= 0 && !deadline_ ? count++ : 0;
      if (quit != 0) p[quit] = {quitFd_, POLLIN, 0};
      // Watched for its end alone, which a pipe reports as POLLHUP and a socket as POLLRDHUP.
      const nfds_t input = watchInput_ ? count++ : 0;
      if (input != 0) p[input] = {STDIN_FILENO, POLLRDHUP, 0};
      std::optional<Clock::time_point> until = deadline_;
      if (inputEnded_) until = std::min(until.value_or(Clock::time_point::max()), stallEnd());
      int wait = -1;
      if (until) {
        wait = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<milliseconds>(*until - Clock::now()).count(), 0, INT_MAX));
      }
      const int rc = ::poll(p, count, wait);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0 && deadline_ && Clock::now() >= *deadline_) {
        gone_ = true;  // the deadline passed: the client is not reading
        break;
      }
      if (rc == 0 && inputEnded_ && Clock::now() >= stallEnd()) {
        gone_ = true;
        stalled_ = true;
        break;
      }
      if (rc <= 0) {
        if (rc < 0) gone_ = true;
        continue;
      }
      if (quit != 0 && p[quit].revents != 0) break;
      if (input != 0 && (p[input].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) {
        InputEnded();
        continue;
      }
      if (p[0].revents == 0) continue;
      if (noWait_) continue;
      const std::size_t chunk = std::min(buf_.size() - done, kAtomicWrite);
      const ssize_t n = ::write(STDOUT_FILENO, buf_.data() + done, chunk);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        movedAt_ = Clock::now();
      } else if (n < 0 && errno != EINTR) {
        gone_ = true;
      }
    }
    buf_.erase(0, gone_ ? buf_.size() : done);
  }
  // From now on a write waits at most until deadline, and no longer stops for signals.
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  // The client's input has ended (read to its end, or found closed meanwhile).
  void InputEnded() {
    if (inputEnded_) return;
    inputEnded_ = true;
    watchInput_ = false;
    movedAt_ = std::max(movedAt_, Clock::now());
  }
  // The client has closed its end of stdout, or stopped reading past the deadline.
  bool gone() const noexcept { return gone_; }
  // It was given up for having closed its input and read nothing for kClientStall.
  bool stalled() const noexcept { return stalled_; }

 private:
  // A write of at most this many bytes into a pipe that polls writable never blocks.
  static constexpr std::size_t kAtomicWrite = PIPE_BUF;

  Clock::time_point stallEnd() const { return movedAt_ + kClientStall; }

  int quitFd_;
  bool noWait_ = true;
  std::string buf_;
  bool gone_ = false;
  bool stalled_ = false;
  bool watchInput_ = true;
  bool inputEnded_ = false;
  Clock::time_point movedAt_{};  // when the last byte went out
  std::optional<Clock::time_point> deadline_;
};

// Everything the extension sends passes here, the start-up included; once the bridge exists
// its frames go through it.
class Listener final : public kivext_host::SessionListener {
 public:
  Listener(std::string prefix, int quitFd) : prefix_(std::move(prefix)), client_(quitFd) {}

  void Attach(Bridge* bridge, FrameSender* sender, kivext_host::HostModel* model) {
    bridge_ = bridge;
    sender_ = sender;
    model_ = model;
  }
  ClientOut& client() noexcept { return client_; }
  // Passes on what a step of the bridge produced.
  void Dispatch(Output& out) {
    for (const auto& m : out.toClient) client_.Add(m);
    // The frames go past the session, so the model hears of them here: it pairs each reply
    // with its request and reports one that answers nothing sent.
    const auto now = out.toExtension.empty() ? Clock::time_point{} : Clock::now();
    for (auto& f : out.toExtension) {
      if (model_ != nullptr) model_->NoteRequest(f.type, f.id, f.name, now);
      if (sender_ != nullptr) sender_->Push(std::move(f));
    }
    for (const auto& d : out.diagnostics) Diagnostic(d);
    out = Output{};
  }
  const std::optional<std::string>& exit() const noexcept { return exit_; }

  void OnSent(std::string_view) override {}
  void OnEvent(const ExtEvent& ev, const kivext_host::Applied& applied) override {
    if (!applied.problem.empty()) Diagnostic(applied.problem);
    switch (ev.kind) {
      case ExtEvent::Kind::kDiagnostic:
        std::cerr << prefix_ + ev.line + "\n" << std::flush;
        return;
      case ExtEvent::Kind::kFrame:
        if (bridge_ != nullptr) {
          Output out;
          bridge_->OnExtensionFrame(ev.type, ev.id, ev.line, out);
          // The model has said what is wrong with this frame; one line for it is enough.
          if (!applied.problem.empty()) out.diagnostics.clear();
          Dispatch(out);
        }
        return;
      case ExtEvent::Kind::kOverlong:
        if (bridge_ != nullptr) {
          Output out;
          bridge_->OnFrameDropped(ev.type, ev.id, ev.bytes, kivext_host::kMaxFrameBytes, out);
          Dispatch(out);
        }
        return;
      case ExtEvent::Kind::kExited:
        exit_ = ev.error;
        if (bridge_ != nullptr) {
          Output out;
          bridge_->OnExtensionGone(ev.error, out);
          Dispatch(out);
          client_.Flush();
        }
        return;
      default:
        return;
    }
  }

 private:
  std::string prefix_;
  Bridge* bridge_ = nullptr;
  FrameSender* sender_ = nullptr;
  kivext_host::HostModel* model_ = nullptr;
  ClientOut client_;
  std::optional<std::string> exit_;
};

}  // namespace

int RunBridge(const BridgeOptions& options) {
  // A closed pipe must be a failed write the bridge reports, not its death.
  (void)::signal(SIGPIPE, SIG_IGN);
  kivext_host::QuitSignals signals;
  Listener listener("[" + BaseName(options.command.front()) + "] ", signals.fd());
  auto session = StartExtension(options, listener, signals);
  if (!session) return 1;

  Bridge bridge(DescribeExtension(session->model()));
  FrameSender sender(session->stdinFd(), options.timeout);
  listener.Attach(&bridge, &sender, &session->model());
  ClientOut& client = listener.client();

  std::deque<std::string> lines;
  extproto::LineSplitter clientLines(
      [&](std::string_view line) { lines.emplace_back(line); },
      [&](std::size_t bytes) {
        Output out;
        out.toClient.push_back(ErrorResponse(
            "null", kInvalidRequest,
            "a message of " + std::to_string(bytes) + " bytes is longer than the limit of " +
                std::to_string(kMaxClientLine) + " bytes; skipped"));
        listener.Dispatch(out);
      },
      kMaxClientLine);
  bool stdinOpen = true;
  int quitSignal = 0;
  std::optional<std::string> inputLost;
  auto accepting = [&] {
    return bridge.inFlight() < kMaxInFlight && sender.queuedBytes() < kMaxQueuedBytes;
  };

  std::vector<int> fds;
  for (;;) {
    while (!lines.empty() && accepting()) {
      Output out;
      bridge.OnClientLine(lines.front(), out);
      lines.pop_front();
      listener.Dispatch(out);
    }
    // The frames of the lines read go out together, at once, and so do the replies of the
    // extension's frames read together, before the bridge looks for more.
    sender.Flush();
    if (listener.exit() || quitSignal != 0 || client.gone() || inputLost) break;
    if (!stdinOpen && lines.empty()) break;
    if (!session->hasEvents()) client.Flush();

    fds.clear();
    if (signals.fd() >= 0) fds.push_back(signals.fd());
    if (sender.wakeFd() >= 0) fds.push_back(sender.wakeFd());
    const bool reading = stdinOpen && lines.empty() && accepting();
    if (reading) fds.push_back(STDIN_FILENO);
    // One wait on everything at once (the client, the extension, the signals): the thread
    // sleeps until there is something to do. Looking again for a moment before sleeping
    // saved a wake-up per hop on several vCPUs but kept a CPU busy for as long as a client
    // called (bench/README.md, "kivext-mcp").
    // Nothing needs a look now and then but lines held back while the extension is behind.
    const bool held = !accepting() || (!reading && !lines.empty());
    auto ev = session->Next(held ? Clock::now() + kPausedCheck : Clock::time_point::max(), fds);
    if (!ev || ev->kind != ExtEvent::Kind::kInputReady) continue;
    const int fd = ev->status;
    if (fd == signals.fd()) {
      quitSignal = signals.Take();
    } else if (fd == sender.wakeFd()) {
      Output out;
      for (const auto& [id, why] : sender.TakeFailures()) {
        session->model().Forget(id);
        bridge.OnSendFailed(id, why, out);
      }
      listener.Dispatch(out);
      if (sender.cut()) inputLost = "a frame to the extension was cut off part-way";
    } else if (fd == STDIN_FILENO) {
      char buf[65536];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) {
        clientLines.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        clientLines.Finish();
        stdinOpen = false;
        client.InputEnded();
      }
    }
  }

  if (client.stalled()) {
    Diagnostic("the client has closed its input and read nothing for " +
               std::to_string(kClientStall.count()) + " ms; what it did not take is dropped");
  }
  // Whatever ended the loop, the client gets what is left for as long as the shutdown may
  // take, and not longer.
  // A client that sent a quit signal is going away: it gets a second.
  client.SetDeadline(Clock::now() + (quitSignal != 0 ? milliseconds(1000)
                                                     : 2 * kShutdownWait + milliseconds(1000)));
  client.Flush();
  if (listener.exit()) {
    Diagnostic("the extension " + *listener.exit() + "; the bridge exits");
    sender.Stop();
    (void)session->EndGroup();
    return 1;
  }
  if (inputLost) {
    // Half a frame went to the extension: nothing more can be said to it.
    Diagnostic(*inputLost + "; the bridge exits");
    sender.Stop();
    session->Abandon();
    client.Flush();
    return 1;
  }
  if (quitSignal != 0) Diagnostic("stopping on " + kivext_host::SignalName(quitSignal));
  // The frames already queued go out first, then "shutdown"; replies that come meanwhile
  // still reach the client.
  sender.Stop();
  {
    Output out;
    for (const auto& [id, why] : sender.TakeFailures()) {
      session->model().Forget(id);
      bridge.OnSendFailed(id, why, out);
    }
    listener.Dispatch(out);
  }
  const auto report = session->Shutdown(kShutdownWait, kShutdownWait);
  client.Flush();
  if (report.signal != 0) {
    Diagnostic("the extension did not exit after \"shutdown\"; ended it with " +
               kivext_host::SignalName(report.signal));
  }
  (void)session->EndGroup();
  return 0;
}

}  // namespace kivext_mcp
