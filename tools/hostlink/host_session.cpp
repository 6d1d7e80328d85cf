#include "host_session.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <kivext/json/reader.hpp>

#include "data_dir.hpp"
#include "extproto/record_tables.hpp"
#include "leftover_children.hpp"

#ifndef KIVEXT_HOST_VERSION
#define KIVEXT_HOST_VERSION "0.0.0"
#endif

namespace kivext_host {
namespace {

using kivext::Error;
using std::chrono::milliseconds;

// After the extension has exited, what it wrote last may still sit in the pipes; a process
// it started may hold them open, so the wait for their end is bounded.
constexpr milliseconds kDrainAfterExit{300};
// Where the kernel gives no descriptor for the extension's end (or while its pipes drain after
// it), its end is checked this often even when the pipes stay quiet, and no more often while
// they are busy: a caller that polls without waiting would otherwise pay a waitpid for every
// event it takes.
constexpr milliseconds kExitCheck{50};
// How long the processes left in the extension's group get between SIGTERM and SIGKILL.
constexpr milliseconds kGroupGrace{500};
// A flood of lines keeps the queue full, so the pipes are not polled; the deadline and the
// caller's descriptors are looked at this often all the same (a quit key, a signal).
constexpr milliseconds kOutsideCheck{20};
// How often a shutdown's watch hears of the time left.
constexpr milliseconds kShutdownTick{200};

// Returns the first of fds that is readable now, or -1.
int readyNow(std::span<const int> fds) {
  if (fds.empty()) return -1;
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  if (::poll(polls.data(), polls.size(), 0) <= 0) return -1;
  for (const auto& p : polls) {
    if (p.revents != 0) return p.fd;
  }
  return -1;
}

int pollMs(Clock::time_point deadline, milliseconds cap) {
  auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  if (left < milliseconds(0)) left = milliseconds(0);
  return static_cast<int>(std::min(left, cap).count());
}

std::string currentDirectory() {
  std::vector<char> buf(PATH_MAX);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  return buf.data();
}

std::string baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Reads the "type" and "id" of a frame from the first bytes of its line, as far as they go:
// the runtime writes both first.
void envelopeOfHead(std::string_view head, std::string& type, std::string& id) {
  kivext::json::Reader r(head);
  if (!r.BeginObject()) return;
  std::string key;
  for (;;) {
    auto more = r.NextKey(key);
    if (!more || !*more) return;
    std::string* into = key == "type" ? &type : key == "id" ? &id : nullptr;
    auto kind = r.Peek();
    if (into != nullptr && kind && *kind == kivext::json::Kind::kString) {
      if (!r.ReadString(*into)) {
        into->clear();
        return;
      }
    } else if (!r.Skip()) {
      return;
    }
  }
}

}  // namespace

kivext::Result<std::unique_ptr<HostSession>> HostSession::Start(HostConfig config,
                                                                SessionListener& listener) {
  auto child = ChildProcess::Spawn(config.program, config.args);
  if (!child) return child.error();
  return std::unique_ptr<HostSession>(
      new HostSession(std::move(config), listener, std::move(*child)));
}

HostSession::HostSession(HostConfig config, SessionListener& listener, ChildProcess child)
    : config_(std::move(config)),
      listener_(listener),
      child_(std::move(child)),
      stdoutLines_([this](std::string_view line) { onStdoutLine(line); },
                   [this](std::size_t bytes) {
                     ExtEvent ev;
                     ev.kind = ExtEvent::Kind::kOverlong;
                     ev.bytes = bytes;
                     envelopeOfHead(stdoutLines_.overlongHead(), ev.type, ev.id);
                     queue_.push_back(std::move(ev));
                   },
                   kMaxFrameBytes, kOverlongHeadBytes),
      stderrLines_(
          [this](std::string_view line) {
            ExtEvent ev;
            ev.kind = ExtEvent::Kind::kDiagnostic;
            ev.line = std::string(line);
            queue_.push_back(std::move(ev));
          },
          [this](std::size_t bytes) {
            ExtEvent ev;
            ev.kind = ExtEvent::Kind::kDiagnostic;
            ev.line = "(a diagnostic line of " + std::to_string(bytes) + " bytes, not shown)";
            queue_.push_back(std::move(ev));
          }) {
#ifdef SYS_pidfd_open
  // Readable once the extension has ended, so that a wait on the pipes needs no timeout to
  // notice an end they do not show (a process it started holding them open). A pidfd is
  // close-on-exec from the start.
  exitFd_ = static_cast<int>(::syscall(SYS_pidfd_open, child_.pid(), 0));
#endif
}

HostSession::~HostSession() {
  (void)EndGroup();
  if (exitFd_ >= 0) ::close(exitFd_);
}

int HostSession::EndGroup() {
  const int group = child_.EndGroup(kGroupGrace);
  // What left the group (setsid) is not reached by its signals; once the extension is gone
  // those processes are the host's children.
  const int leftover = EndLeftoverChildren(child_.pid(), kGroupGrace);
  if (group == SIGKILL || leftover == SIGKILL) return SIGKILL;
  return group != 0 ? group : leftover;
}

kivext::Status HostSession::AwaitReady(std::span<const int> watchFds,
                                       const std::function<kivext::Status(int fd)>& onReadable,
                                       const std::function<void()>& afterEvent) {
  const auto deadline = deadlineFromNow();
  while (!model_.ready()) {
    auto ev = Next(deadline, watchFds);
    if (ev && ev->kind == ExtEvent::Kind::kInputReady) {
      if (onReadable) {
        if (auto st = onReadable(ev->status); !st) return st;
      }
      if (Clock::now() < deadline) continue;
      ev.reset();
    }
    if (ev && afterEvent) afterEvent();
    if (ev && ev->kind == ExtEvent::Kind::kExited) {
      return Error{"the extension " + ev->error + " before it sent \"ready\""};
    }
    if (!ev) {
      if (ended()) return Error{"the extension ended before it sent \"ready\""};
      return Error{"the extension sent no \"ready\" frame within " +
                   std::to_string(config_.timeout.count()) + " ms"};
    }
  }
  return {};
}

void HostSession::Abandon() {
  child_.CloseStdin();
  (void)EndGroup();
  const auto deadline = Clock::now() + milliseconds(300);
  while (!exitReported_ && Next(deadline)) {
  }
}

kivext::Result<extproto::HelloAckFromHost> HostSession::MakeHelloAck() const {
  auto ack = extproto::MakeFrame<extproto::HelloAckFromHost>();
  ack.ProtocolVersion = extproto::ProtocolVersion;
  ack.KivVersion = KIVEXT_HOST_VERSION;
  ack.Provider = config_.provider;
  ack.Model = config_.model;
  ack.CWD = currentDirectory();
  ack.ExtensionDir = DirectoryOf(config_.program);
  if (!config_.dataDir.empty()) {
    // Made absolute before the extension was started (MakeHostConfig).
    ack.DataDir = config_.dataDir;
  } else {
    const std::string name = model_.name().empty() ? baseName(config_.program) : model_.name();
    auto dir = DefaultDataDirFromEnvironment(name);
    if (!dir) return dir.error();
    ack.DataDir = *dir;
  }
  return ack;
}

kivext::Status HostSession::SendLine(std::string_view line) {
  std::string withFeed(line);
  withFeed += '\n';
  return writeLine(withFeed);
}

kivext::Status HostSession::writeLine(std::string_view lineWithFeed) {
  auto st = child_.Write(lineWithFeed, deadlineFromNow());
  if (st) model_.NoteSent(lineWithFeed.substr(0, lineWithFeed.size() - 1), Clock::now());
  // The listener hears of the line even when it could not be written, so the log shows what
  // was attempted next to the failure the caller reports.
  listener_.OnSent(lineWithFeed.substr(0, lineWithFeed.size() - 1));
  return st;
}

std::optional<ExtEvent> HostSession::Next(Clock::time_point deadline,
                                          std::span<const int> extraFds) {
  std::vector<pollfd>& fds = pollFds_;
  for (;;) {
    if (!queue_.empty() && Clock::now() >= nextOutsideCheck_) {
      nextOutsideCheck_ = Clock::now() + kOutsideCheck;
      if (const int fd = readyNow(extraFds); fd >= 0) {
        ExtEvent ev;
        ev.kind = ExtEvent::Kind::kInputReady;
        ev.status = fd;
        return ev;
      }
      if (Clock::now() >= deadline) return std::nullopt;
    }
    if (!queue_.empty()) {
      ExtEvent ev = std::move(queue_.front());
      queue_.pop_front();
      const Applied applied = model_.Apply(ev);
      listener_.OnEvent(ev, applied);
      return ev;
    }
    if (exitReported_ && extraFds.empty()) return std::nullopt;

    fds.clear();
    if (stdoutOpen_) fds.push_back({child_.stdoutFd(), POLLIN, 0});
    if (stderrOpen_) fds.push_back({child_.stderrFd(), POLLIN, 0});
    // Watched until the extension is reaped; it stays readable after that.
    const bool watchExit = exitFd_ >= 0 && !status_;
    if (watchExit) fds.push_back({exitFd_, POLLIN, 0});
    const std::size_t firstExtra = fds.size();
    for (int fd : extraFds) fds.push_back({fd, POLLIN, 0});

    // Without the exit descriptor, or while the pipes drain after the exit, the end is
    // looked for every kExitCheck.
    const bool exitSeen = exitReported_ || watchExit;
    const int ms = pollMs(deadline, exitSeen ? milliseconds(INT_MAX) : kExitCheck);
    const int rc = ::poll(fds.data(), fds.size(), ms);
    if (rc < 0 && errno != EINTR) return std::nullopt;
    if (rc > 0) {
      // Diagnostics first: when both pipes have something, the extension most likely wrote
      // the diagnostic about a line before the frames that follow it.
      for (std::size_t i = 0; i < firstExtra; ++i) {
        if (fds[i].fd == child_.stderrFd() && fds[i].revents != 0) readInto(fds[i].fd, false);
      }
      for (std::size_t i = 0; i < firstExtra; ++i) {
        if (fds[i].fd == child_.stdoutFd() && fds[i].revents != 0) readInto(fds[i].fd, true);
      }
    }
    // A pipe at its end most often means the extension has ended; else its end is looked
    // for now and then.
    const auto now = Clock::now();
    const bool exited = watchExit && rc > 0 && fds[firstExtra - 1].revents != 0;
    if (exited || status_ || !stdoutOpen_ || !stderrOpen_ ||
        (exitFd_ < 0 && now - lastExitCheck_ >= kExitCheck)) {
      lastExitCheck_ = now;
      checkExit();
    }
    if (!queue_.empty()) continue;
    for (std::size_t i = firstExtra; rc > 0 && i < fds.size(); ++i) {
      if (fds[i].revents != 0) {
        ExtEvent ev;
        ev.kind = ExtEvent::Kind::kInputReady;
        ev.status = fds[i].fd;
        return ev;
      }
    }
    if (now >= deadline) return std::nullopt;
  }
}

void HostSession::readInto(int fd, bool isStdout) {
  char buf[65536];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  LineSplitter& lines = isStdout ? stdoutLines_ : stderrLines_;
  if (n > 0) {
    lines.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    return;
  }
  lines.Finish();
  if (isStdout) {
    stdoutOpen_ = false;
    child_.CloseStdout();
  } else {
    stderrOpen_ = false;
    child_.CloseStderr();
  }
}

void HostSession::onStdoutLine(std::string_view line) {
  ExtEvent ev;
  ev.line = std::string(line);
  auto env = extproto::Decode<extproto::Frame>(line);
  if (env) {
    ev.kind = ExtEvent::Kind::kFrame;
    ev.type = env->Type;
    ev.id = env->ID;
  } else {
    ev.kind = ExtEvent::Kind::kMalformed;
    ev.error = env.error().message;
  }
  queue_.push_back(std::move(ev));
}

void HostSession::checkExit() {
  if (exitReported_) return;
  if (!status_) {
    status_ = child_.TryWait();
    if (!status_) return;
    reapedAt_ = Clock::now();
  }
  const bool drained = !stdoutOpen_ && !stderrOpen_;
  if (!drained && Clock::now() - *reapedAt_ < kDrainAfterExit) return;
  stdoutLines_.Finish();
  stderrLines_.Finish();
  exitReported_ = true;
  ExtEvent ev;
  ev.kind = ExtEvent::Kind::kExited;
  ev.status = *status_;
  ev.error = DescribeWaitStatus(*status_);
  queue_.push_back(std::move(ev));
}

std::string HostSession::ShutdownReport::Describe(bool inputCut) const {
  if (signal == 0) return {};
  std::string why;
  if (cutShort) {
    why = "the wait for the extension's exit was cut short";
  } else if (inputCut) {
    why = "the extension did not exit within " + std::to_string(exitWait.count()) +
          " ms after its input was closed";
  } else if (asked && !acked) {
    why = "the extension sent no shutdown_ack within " + std::to_string(ackWait.count()) +
          " ms and did not exit within " + std::to_string(exitWait.count()) +
          " ms after its input was closed";
  } else if (asked) {
    why = "the extension did not exit within " + std::to_string(exitWait.count()) +
          " ms after its shutdown_ack";
  } else {
    why = "the extension did not exit within " + std::to_string(exitWait.count()) +
          " ms after its input was closed";
  }
  return why + "; the host ended it with " + SignalName(signal);
}

HostSession::ShutdownReport HostSession::Shutdown(milliseconds ackWait, milliseconds exitWait,
                                                  const ShutdownWatch& watch) {
  ShutdownReport report;
  report.ackWait = ackWait;
  report.exitWait = exitWait;
  // Every wait below ends at its deadline, or at once when the watch says so.
  auto lastTick = Clock::now() - kShutdownTick;
  auto next = [&](Clock::time_point deadline) -> std::optional<ExtEvent> {
    for (;;) {
      if (watch.onTick && Clock::now() - lastTick >= kShutdownTick) {
        lastTick = Clock::now();
        watch.onTick(deadline);
      }
      const auto until = std::min(deadline, Clock::now() + kShutdownTick);
      auto ev = Next(until, watch.fds);
      if (ev && ev->kind == ExtEvent::Kind::kInputReady) {
        if (watch.onReadable && watch.onReadable(ev->status)) {
          report.cutShort = true;
          return std::nullopt;
        }
        continue;
      }
      if (ev || Clock::now() >= deadline || (exitReported_ && queue_.empty())) return ev;
    }
  };
  if (child_.stdinOpen() && !exitReported_) {
    extproto::Frame shutdown;
    shutdown.Type = std::string(extproto::kShutdownType);
    if (Send(shutdown)) {
      report.asked = true;
      const auto deadline = Clock::now() + ackWait;
      while (!report.acked) {
        auto ev = next(deadline);
        if (!ev) break;
        report.acked = ev->kind == ExtEvent::Kind::kFrame &&
                       ev->type == extproto::kTypeOf<extproto::ShutdownAckFromExt>;
      }
    }
  }
  child_.CloseStdin();
  auto waitExit = [&](milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (!exitReported_ && !report.cutShort && next(deadline)) {
    }
    return exitReported_;
  };
  if (!report.cutShort && waitExit(exitWait)) return report;
  if (!report.cutShort) {
    report.signal = SIGTERM;
    child_.SignalGroup(SIGTERM);
    if (waitExit(milliseconds(1000))) return report;
  }
  report.signal = SIGKILL;
  child_.SignalGroup(SIGKILL);
  // Short, and not given up: SIGKILL ends the group but for a member stuck in the kernel.
  const auto deadline = Clock::now() + milliseconds(2000);
  while (!exitReported_ && Next(deadline)) {
  }
  return report;
}

}  // namespace kivext_host
