#include "interactive_app.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "extproto/record_tables.hpp"
#include "log_view.hpp"
#include "screen.hpp"
#include "scrollback.hpp"
#include "startup.hpp"
#include "text_width.hpp"
#include "user_input.hpp"

namespace kivext_host {
namespace {

using std::chrono::milliseconds;

// Arrow keys arrive as Esc and two more bytes, nearly always in one read; a lone Esc that
// nothing follows within this time is the Esc key.
constexpr milliseconds kEscSequenceWait{60};
// A long paste comes in many reads; a paste whose end marker does not come within this time
// of its last bytes ends with what came.
constexpr milliseconds kPasteWait{1000};
constexpr milliseconds kShutdownAckWait{2000};
// The screen is drawn at most this often: a flood of frames must leave time for the keys.
constexpr milliseconds kDrawEvery{30};
constexpr std::size_t kLogKeep = 2000;
// The log shows a frame whole up to this size, and keeps no more than kLogBytes in all.
constexpr std::size_t kLogLineBytes = 64 * 1024;
constexpr std::size_t kLogBytes = 16 * 1024 * 1024;
// Message rows kept for scrolling back; a tool result takes one row a line.
constexpr std::size_t kMessagesKeep = 2000;
constexpr std::size_t kDiagnosticsKeep = 10;
// Long lines are cut before they are kept: the screen shows a row's width of them anyway.
constexpr std::size_t kKeptLineBytes = 4000;

std::string keep(std::string text, std::size_t bytes = kKeptLineBytes) {
  if (text.size() > bytes) {
    text.resize(bytes);
    text += "…";
  }
  return text;
}

template <class T>
void pushBounded(std::deque<T>& q, T v, std::size_t max) {
  q.push_back(std::move(v));
  while (q.size() > max) q.pop_front();
}

}  // namespace

InteractiveApp::InteractiveApp(Terminal& terminal, const Options& options)
    : terminal_(terminal), options_(options), showLog_(options.frames) {}

InteractiveApp::~InteractiveApp() = default;

int InteractiveApp::Run(HostConfig config) {
  config_ = std::move(config);
  if (auto st = openLog(); !st) {
    failure_ = st.error().message;
    return 1;
  }
  if (options_.watch) watch_.emplace(config_.program);
  if (!startSession()) return quitSignal_ != 0 ? 128 + quitSignal_ : 1;
  if (!options_.run.empty()) submit(options_.run);
  loop();
  // A host killed by a signal never reports success, however the extension ended.
  if (quitSignal_ != 0) return 128 + quitSignal_;
  const auto status = session_ ? session_->exitStatus() : std::nullopt;
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 ? 0 : 1;
}

std::vector<std::string> InteractiveApp::FinalReport() const {
  std::vector<std::string> out;
  bool troubled = !failure_.empty();
  if (!failure_.empty()) out.push_back(failure_);
  if (session_ && session_->exitStatus()) {
    const int status = *session_->exitStatus();
    out.push_back("the extension " + DescribeWaitStatus(status));
    troubled = troubled || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  if (troubled) {
    for (const auto& line : diagnostics_) out.push_back("stderr: " + line);
  }
  return out;
}

std::string InteractiveApp::stamp() const {
  const auto ms = options_.fakeClock
                      ? 0
                      : std::chrono::duration_cast<milliseconds>(Clock::now() - started_).count();
  std::string out = std::to_string(ms);
  if (out.size() < 7) out.insert(0, 7 - out.size(), ' ');
  return out + " ms ";
}

void InteractiveApp::OnSent(std::string_view line) {
  logLine(stamp() + "> " + std::string(line));
}

void InteractiveApp::OnEvent(const ExtEvent& ev, const Applied& applied) {
  switch (ev.kind) {
    case ExtEvent::Kind::kFrame:
    case ExtEvent::Kind::kMalformed: {
      // A reply says which request it answers and how long that took.
      std::string paired;
      if (applied.answered) {
        const auto took =
            options_.fakeClock
                ? milliseconds(0)
                : std::chrono::duration_cast<milliseconds>(Clock::now() - applied.answered->sent);
        stats_.Add(*applied.answered, took);
        paired = "  <- " + DescribeRequest(*applied.answered) + " \"" + ev.id + "\" " +
                 std::to_string(took.count()) + " ms";
      }
      logLine(stamp() + "< " + keep(ev.line, kLogLineBytes) + paired);
      break;
    }
    case ExtEvent::Kind::kDiagnostic:
      logLine(stamp() + "stderr: " + ev.line);
      message("stderr: " + ev.line);
      pushBounded(diagnostics_, keep(ev.line), kDiagnosticsKeep);
      break;
    case ExtEvent::Kind::kExited:
      logLine(stamp() + "== the extension " + ev.error);
      // Stopped for a restart, it is about to start again: no hint to restart it.
      message("the extension " + ev.error +
              (restarting_ ? "; starting it again"
                           : "; :restart starts it again, :quit or Ctrl-C leaves"));
      onExtensionExit();
      break;
    case ExtEvent::Kind::kOverlong:
    case ExtEvent::Kind::kInputReady:
      break;
  }
  if (applied.panel) panelFollow_ = true;  // a render brings its focus line into view again
  if (!applied.problem.empty()) {
    logLine(stamp() + "!! " + applied.problem);
    message("!! " + applied.problem);
  }
  if (ev.kind == ExtEvent::Kind::kOverlong && applied.answered) onUnreadReply(ev);
}

void InteractiveApp::loop() {
  const int fds[] = {terminal_.inputFd(), terminal_.signalFd()};
  while (!quitting_) {
    watchPending();
    watchProgram();
    if (dirty_ && Clock::now() >= nextDraw_) draw();
    auto deadline = Clock::now() + milliseconds(1000);
    if (dirty_) deadline = std::min(deadline, nextDraw_);
    if (session_ && !session_->model().pending().empty()) {
      deadline = std::min(deadline, nextPendingTick_);
    }
    if (watch_) deadline = std::min(deadline, Clock::now() + FileWatch::kLook);
    if (escFlushAt_) deadline = std::min(deadline, *escFlushAt_);
    if (pendingEsc_) deadline = std::min(deadline, pendingEsc_->deadline);
    if (auto ev = nextEvent(deadline, fds)) {
      dirty_ = true;
      if (ev->kind == ExtEvent::Kind::kInputReady && ev->status == terminal_.inputFd()) {
        onInput();
      } else if (ev->kind == ExtEvent::Kind::kInputReady) {
        const std::string sigs = terminal_.ReadSignals();
        if (sigs.find(kSignalQuit) != std::string::npos) {
          quitSignal_ = terminal_.QuitSignal();
          quit();
        }
        if (sigs.find(kSignalResize) != std::string::npos) terminal_.Clear();
      } else if (ev->kind == ExtEvent::Kind::kFrame) {
        onFrame(*ev);
      }
    }
    const auto now = Clock::now();
    if (escFlushAt_ && now >= *escFlushAt_) {
      escFlushAt_.reset();
      for (const auto& key : keys_.Flush()) onKey(key);
    }
    if (pendingEsc_ && now >= pendingEsc_->deadline) closePanel("Esc");
  }
}

// The status bar counts the requests without a reply and ages the oldest, once a second; a
// request that outlives the timeout is named once on the message lines.
void InteractiveApp::watchPending() {
  if (!session_) return;
  auto& pending = session_->model().pending();
  if (pending.empty()) return;
  const auto now = Clock::now();
  if (now >= nextPendingTick_) {
    dirty_ = true;
    nextPendingTick_ = now + milliseconds(1000);
  }
  for (auto& [id, req] : pending) {
    if (req.reportedLate || now - req.sent < config_.timeout) continue;
    req.reportedLate = true;
    problem("no " + ReplyTypeOf(req.type) + " for " + DescribeRequest(req) + " (id \"" + id +
            "\") within " + std::to_string(config_.timeout.count()) + " ms");
  }
}

// A new build of the extension replaces the running one, as :restart does, and the panel a
// command had opened opens again.
void InteractiveApp::watchProgram() {
  if (!watch_ || !watch_->Changed(Clock::now())) return;
  const std::string reopen = openPanel() != nullptr ? panelCommand_ : std::string();
  hostNote(watch_->path() + " changed: restarting the extension");
  restart();
  if (quitting_ || !session_ || session_->ended()) return;
  if (!reopen.empty() && reopen != options_.run) submit(reopen);
}

void InteractiveApp::onInput() {
  char buf[4096];
  ssize_t n;
  do {
    n = ::read(terminal_.inputFd(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {  // the terminal is gone
    terminalGone_ = true;
    quit();
    return;
  }
  const auto keys = keys_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  if (keys_.HasPending()) {
    escFlushAt_ = Clock::now() + (keys_.InPaste() ? kPasteWait : kEscSequenceWait);
  } else {
    escFlushAt_.reset();
  }
  for (const auto& key : keys) {
    if (quitting_) return;
    onKey(key);
  }
}

void InteractiveApp::sendPanelKey(const std::string& name, const std::string& text) {
  pendingEsc_.reset();
  if (!canSend()) return;
  const std::string& id = session_->model().openPanel();
  if (recorder_) recorder_->Key(id, name, text);
  if (auto st = session_->Send(extproto::MakeFrame<extproto::PanelKeyFromHost>(id, name, text));
      !st) {
    problem(st.error().message);
  }
}

void InteractiveApp::closePanel(const std::string& why) {
  pendingEsc_.reset();
  const std::string id = session_->model().openPanel();
  session_->model().ClosePanel();
  panelFocus_ = false;
  dirty_ = true;
  if (id.empty()) return;
  message("closed panel \"" + id + "\" (" + why + ")");
  if (!canSend()) return;
  if (recorder_) recorder_->Close(id);
  if (auto st = session_->Send(extproto::MakeFrame<extproto::PanelCloseFromHost>(id)); !st) {
    problem(st.error().message);
  }
}

void InteractiveApp::quit() {
  if (quitting_) return;
  quitting_ = true;
  message("shutting down ...");
  draw();
  if (!session_) return;
  if (!session_->ended()) {
    const auto report =
        session_->Shutdown(kShutdownAckWait, kExitWaitAfterShutdown, shutdownWatch());
    shutdownEnds_.reset();
    if (report.signal != 0) failure_ = report.Describe(session_->inputCut());
  }
  (void)session_->EndGroup();
}

// While the extension shuts down the screen counts down the wait, and a second Ctrl-C (or a
// signal, or the terminal going away) ends the extension at once.
HostSession::ShutdownWatch InteractiveApp::shutdownWatch() {
  HostSession::ShutdownWatch watch;
  // A terminal that is gone reads as ever readable: the shutdown then runs its course.
  watch.fds = {terminal_.signalFd()};
  if (!terminalGone_) watch.fds.push_back(terminal_.inputFd());
  watch.onReadable = [this](int fd) {
    if (fd == terminal_.signalFd()) {
      const std::string sigs = terminal_.ReadSignals();
      if (sigs.find(kSignalResize) != std::string::npos) {
        terminal_.Clear();
        draw();
      }
      if (sigs.find(kSignalQuit) == std::string::npos) return false;
      if (quitSignal_ == 0) quitSignal_ = terminal_.QuitSignal();
      return true;
    }
    char buf[4096];
    ssize_t n;
    do {
      n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;  // the terminal is gone
    return n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).find('\x03') !=
                        std::string_view::npos;
  };
  watch.onTick = [this](Clock::time_point waitEnds) {
    shutdownEnds_ = waitEnds;
    draw();
  };
  return watch;
}

void InteractiveApp::message(const std::string& text) {
  // Multi-line texts (tool results, above all) take one message row per line.
  std::string_view rest = text;
  bool first = true;
  for (;;) {
    const std::size_t lf = rest.find('\n');
    std::string row =
        first ? std::string(rest.substr(0, lf)) : "    " + std::string(rest.substr(0, lf));
    pushBounded(messages_, keep(std::move(row)), kMessagesKeep);
    if (messageScroll_ > 0) messageScroll_ += WrappedRows(messages_.back(), lastLayout_.cols);
    first = false;
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  dirty_ = true;
}

void InteractiveApp::problem(const std::string& text) {
  message("!! " + text);
  logLine(stamp() + "!! " + text);
  if (frameLog_) frameLog_->Problem(text);
}

void InteractiveApp::hostNote(const std::string& text) {
  message(text);
  logNote(text);
}

void InteractiveApp::logNote(const std::string& text) {
  logLine(stamp() + "== " + text);
  if (frameLog_) frameLog_->Note(text);
}

void InteractiveApp::logLine(std::string text) {
  text = keep(std::move(text), kLogLineBytes);
  logBytes_ += text.size();
  log_.push_back(std::move(text));
  if (logScroll_ > 0) {
    const std::size_t cols =
        lastLayout_.cols > 2 && logFocus_ ? lastLayout_.cols - 2 : lastLayout_.cols;
    logScroll_ += LogLineRows(log_.back(), false, cols).size();
  }
  while (log_.size() > kLogKeep || (logBytes_ > kLogBytes && log_.size() > 1)) {
    logBytes_ -= log_.front().size();
    log_.pop_front();
    logOpen_.erase(logFirst_++);
  }
  dirty_ = true;
}

const PanelView* InteractiveApp::openPanel() const {
  if (!session_) return nullptr;
  const std::string& id = session_->model().openPanel();
  return id.empty() ? nullptr : session_->model().panel(id);
}

void InteractiveApp::draw() {
  const TerminalSize size = terminal_.Size();
  ScreenState state;
  state.header = header(size.cols);
  state.panel = showHelp_ ? nullptr : openPanel();
  state.panelTop = panelTop_;
  state.followFocus = panelFollow_;
  state.logScroll = logScroll_;
  state.messageScroll = messageScroll_;
  if (showHelp_) {
    // Wrapped, so a narrow terminal shows all of it too.
    std::vector<std::string> help;
    for (const auto& line : helpLines()) {
      for (auto& row : WrapWords(line, std::max<std::size_t>(size.cols, 10))) {
        help.push_back(std::move(row));
      }
    }
    const std::size_t room = std::max<std::size_t>(lastLayout_.middleRows, 1);
    helpTop_ = std::min(helpTop_, help.size() > room ? help.size() - room : 0);
    state.idleLines.assign(help.begin() + static_cast<std::ptrdiff_t>(helpTop_), help.end());
    state.idleMore = "  ... more below: Down or PgDn";
  } else {
    state.idleLines = idleLines();
  }
  state.log = showLog_ ? &log_ : nullptr;
  if (showLog_) {
    const auto shown = shownLogLines();
    if (!logFilter_.empty()) {
      filteredLog_.clear();
      for (auto number : shown) filteredLog_.push_back(logLineAt(number));
      state.log = &filteredLog_;
      state.logFilter = logFilter_.text();
    }
    // The lines opened and the one selected, as places among those shown.
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (logOpen_.contains(shown[i])) state.logOpen.push_back(i);
    }
    if (logFocus_ && !shown.empty()) {
      const auto it = std::lower_bound(shown.begin(), shown.end(), logSelected_);
      state.logSelected = std::min(static_cast<std::size_t>(it - shown.begin()), shown.size() - 1);
    }
    state.logFollow = logFollow_;
    if (logSearchTyped_) {
      state.logHint = "find: " + *logSearchTyped_ + "▌ (Enter finds, Esc cancels)";
    } else if (logFocus_) {
      state.logHint = "(Up/Down select, Enter opens, / finds, n N next, Esc leaves)";
    } else {
      state.logHint = "(Tab browses, Ctrl-L hides, PgUp/PgDn)";
    }
  }
  state.messages = &messages_;
  state.prompt = prompt_.text();
  if (!continued_.empty()) state.promptMark = ".. ";
  state.promptCursor = prompt_.cursor();
  state.promptFocus = !logFocus_ && !(panelFocus_ && state.panel != nullptr);
  const ScreenImage image = ComposeScreen(state, size.rows, size.cols);
  panelTop_ = state.panelTop;
  logScroll_ = state.logScroll;
  messageScroll_ = state.messageScroll;
  lastLayout_ = image;
  lastLayout_.rows.clear();
  // A window too small to show the log leaves nothing to browse: the keys go back to the prompt.
  const bool logLost = image.logRows == 0 && logFocus_;
  if (logLost) {
    logFocus_ = false;
    logSearchTyped_.reset();
  }
  terminal_.Write(RenderScreen(image, terminal_.caps()));
  dirty_ = logLost;  // drawn again, with the prompt's cursor
  nextDraw_ = Clock::now() + kDrawEvery;
}

}  // namespace kivext_host
