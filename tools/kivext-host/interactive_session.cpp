// The extension's life in interactive mode: its start-up (shown as it goes, and given up at
// once on Ctrl-C or a signal), its exit (a banner, nothing more sent), and :restart.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "interactive_app.hpp"
#include "startup.hpp"

namespace kivext_host {
namespace {

using std::chrono::milliseconds;

constexpr char kCtrlC = '\x03';
constexpr milliseconds kRestartShutdownWait{2000};

}  // namespace

kivext::Status InteractiveApp::openLog() {
  if (!options_.record.empty()) {
    auto rec = SessionRecorder::Open(options_.record);
    if (!rec) return rec.error();
    recorder_ = std::move(*rec);
  }
  if (options_.log.empty()) return {};
  auto log = FrameLog::Open(options_.log, options_.fakeClock, options_.logMax);
  if (!log) return log.error();
  frameLog_ = std::move(*log);
  return {};
}

bool InteractiveApp::startSession() {
  message("starting " + config_.program + " ...");
  draw();
  StartupWatch watch;
  watch.fds = {terminal_.inputFd(), terminal_.signalFd()};
  watch.onReadable = [this](int fd) -> kivext::Status {
    if (fd == terminal_.signalFd()) {
      const std::string sigs = terminal_.ReadSignals();
      if (sigs.find(kSignalQuit) != std::string::npos) {
        quitSignal_ = terminal_.QuitSignal();
        return kivext::Error{"start-up given up: the host got " + SignalName(quitSignal_)};
      }
      if (sigs.find(kSignalResize) != std::string::npos) terminal_.Clear();
      draw();
      return {};
    }
    // Keys typed while the extension starts have nowhere to go yet; only Ctrl-C counts.
    char buf[4096];
    ssize_t n;
    do {
      n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      return kivext::Error{"start-up given up: the terminal is gone"};
    }
    if (n > 0 &&
        std::string_view(buf, static_cast<std::size_t>(n)).find(kCtrlC) != std::string_view::npos) {
      return kivext::Error{"start-up given up (Ctrl-C)"};
    }
    return {};
  };
  watch.afterEvent = [this] { draw(); };
  if (!listener_) listener_ = std::make_unique<TeeListener>(*this, frameLog_.get());
  if (frameLog_) frameLog_->Note("start " + config_.program);
  auto session = StartAndHandshake(
      config_, *listener_, [](const auto&) {}, watch);
  if (!session) {
    failure_ = session.error().message;
    problem(failure_);
    return false;
  }
  failure_.clear();
  session_ = std::move(*session);
  message("ready: " + session_->model().name() + " " + session_->model().version());
  return true;
}

void InteractiveApp::onExtensionExit() {
  // The last render of a dead extension must not look alive; keys go to the prompt now.
  pendingEsc_.reset();
  panelFocus_ = false;
  requests_.clear();
  flows_.clear();
  if (session_) session_->model().ClosePanel();
  dirty_ = true;
}

bool InteractiveApp::canSend() {
  if (session_ && session_->inputCut()) {
    problem(
        "a frame to the extension was cut off part-way; nothing more is sent (:restart starts "
        "it again)");
    return false;
  }
  if (session_ && !session_->ended()) return true;
  problem("the extension is not running; nothing was sent (:restart starts it again)");
  return false;
}

void InteractiveApp::restart() {
  restarting_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{restarting_};
  if (session_) {
    if (!session_->ended()) {
      message("stopping " + session_->model().name() + " ...");
      draw();
      const auto report =
          session_->Shutdown(kRestartShutdownWait, kExitWaitAfterShutdown, shutdownWatch());
      shutdownEnds_.reset();
      if (report.cutShort) {  // a Ctrl-C while it stopped: the user wants out
        (void)session_->EndGroup();
        quitting_ = true;
        return;
      }
    }
    (void)session_->EndGroup();
    session_.reset();
  }
  onExtensionExit();
  panelTop_ = 0;
  turns_ = 0;
  if (!startSession()) {
    if (quitSignal_ != 0) quitting_ = true;
    return;
  }
  if (!options_.run.empty()) submit(options_.run);
}

std::optional<ExtEvent> InteractiveApp::nextEvent(Clock::time_point deadline,
                                                  std::span<const int> fds) {
  if (session_) return session_->Next(deadline, fds);
  // No extension (a restart failed): only the terminal and the signals are watched.
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  const int ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  if (::poll(polls.data(), polls.size(), ms) <= 0) return std::nullopt;
  for (const auto& p : polls) {
    if (p.revents == 0) continue;
    ExtEvent ev;
    ev.kind = ExtEvent::Kind::kInputReady;
    ev.status = p.fd;
    return ev;
  }
  return std::nullopt;
}

}  // namespace kivext_host
