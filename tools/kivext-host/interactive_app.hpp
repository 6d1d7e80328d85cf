// The interactive host: keys from the terminal go to the panel or the prompt, frames from the
// extension update the panel, the messages and the frame log, and the screen is redrawn.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "file_watch.hpp"
#include "frame_log.hpp"
#include "host_flows.hpp"
#include "host_session.hpp"
#include "key_decoder.hpp"
#include "log_filter.hpp"
#include "options.hpp"
#include "panel_box.hpp"
#include "prompt_editor.hpp"
#include "reply_stats.hpp"
#include "screen.hpp"
#include "session_recorder.hpp"
#include "terminal.hpp"
#include "user_input.hpp"

namespace kivext_host {

class InteractiveApp : public SessionListener {
 public:
  InteractiveApp(Terminal& terminal, const Options& options);
  ~InteractiveApp() override;

  // Starts the extension and runs until the user quits; returns the host's exit status.
  int Run(HostConfig config);
  // Lines worth printing once the screen is restored: how the handshake failed, or how the
  // extension ended, and its last diagnostic lines.
  std::vector<std::string> FinalReport() const;

  void OnSent(std::string_view line) override;
  void OnEvent(const ExtEvent& ev, const Applied& applied) override;

 private:
  void loop();
  void onInput();
  void onKey(const Key& key);
  void onPanelKey(const Key& key);
  void onPromptKey(const Key& key);
  void onHelpKey(const Key& key);
  void showHelp();
  // Tab at the prompt: completes what is typed; false when nothing fits.
  bool completePrompt();
  void record(const PromptInput& in);
  bool scrollPanel(const Key& key);
  bool focusOutOfView() const;
  void scrollOutput(const Key& key);
  void submit(const std::string& text);
  // Enter at the prompt: a line whose JSON is left open goes on at the next (continued_).
  void enterPromptLine();
  std::string continued_;
  void onFrame(const ExtEvent& ev);
  void sendPanelKey(const std::string& name, const std::string& text = {});
  void closePanel(const std::string& why);
  void quit();
  void watchPending();
  Clock::time_point nextPendingTick_{};
  HostSession::ShutdownWatch shutdownWatch();
  void message(const std::string& text);
  // A problem the host found ("!! text") or what it did by itself ("== text"): on the message
  // lines, in the frame log and in --log alike.
  void problem(const std::string& text);
  void hostNote(const std::string& text);
  void logNote(const std::string& text);  // in the frame log and --log only
  void logLine(std::string text);
  // The frame log's time stamp: milliseconds since the host started.
  std::string stamp() const;
  Clock::time_point started_ = Clock::now();
  ReplyStats stats_;
  LogFilter logFilter_;
  std::deque<std::string> filteredLog_;  // the log's lines the filter shows, made at each draw

  // Browsing the frame log (interactive_log.cpp): Tab gives it the focus while it shows; a
  // line is selected, opened and closed, and searched for. Lines are known by their number
  // since the host started, which stays theirs while older lines are dropped.
  bool logFocus_ = false;
  std::uint64_t logFirst_ = 0;     // the number of log_.front()
  std::uint64_t logSelected_ = 0;  // the line selected
  std::set<std::uint64_t> logOpen_;
  bool logFollow_ = true;                      // scroll to show the selected line
  std::optional<std::string> logSearchTyped_;  // while a search is typed after /
  std::string logSearch_;                      // the last search, for n and N
  void browseLog();
  void onLogKey(const Key& key);
  void onLogSearchKey(const Key& key);
  // Selects the next line holding the last search, older ones first (or newer ones).
  void findInLog(bool older);
  // The numbers of the lines the log shows (all, or those the filter lets through).
  std::vector<std::uint64_t> shownLogLines() const;
  const std::string& logLineAt(std::uint64_t number) const {
    return log_[static_cast<std::size_t>(number - logFirst_)];
  }
  void showPending();
  void draw();
  std::string header(std::size_t cols) const;
  std::vector<std::string> idleLines() const;
  static const std::vector<std::string>& helpLines();
  const PanelView* openPanel() const;

  Terminal& terminal_;
  Options options_;
  std::unique_ptr<HostSession> session_;
  KeyDecoder keys_;
  std::optional<Clock::time_point> escFlushAt_;  // when held bytes become the Esc key
  bool panelFocus_ = false;
  PromptEditor prompt_;
  std::size_t panelTop_ = 0;
  bool showLog_ = false;
  std::deque<std::string> log_;
  std::size_t logBytes_ = 0;
  std::deque<std::string> messages_;
  std::deque<std::string> diagnostics_;          // the latest few, for the final report
  std::map<std::string, std::string> requests_;  // id -> what was asked, for the answer's text
  // An Esc sent to the panel: when the render that follows shows the panel unchanged, or no
  // render comes by the deadline, the extension made no use of it and the host closes it.
  struct PendingEsc {
    PanelView before;
    Clock::time_point deadline;
  };
  std::optional<PendingEsc> pendingEsc_;
  bool showHelp_ = false;
  std::size_t helpTop_ = 0;  // first help line shown
  // Scrolling: the panel follows its focus line after each render until the user scrolls
  // it; the message and log offsets count wrapped rows back from the newest.
  bool panelFollow_ = true;
  std::size_t messageScroll_ = 0;
  std::size_t logScroll_ = 0;
  ScreenImage lastLayout_;  // the rows each part got at the last draw, for paging
  bool quitting_ = false;
  bool terminalGone_ = false;
  bool dirty_ = true;
  Clock::time_point nextDraw_{};
  // While the extension shuts down: when the current wait ends, for the countdown.
  std::optional<Clock::time_point> shutdownEnds_;
  std::string failure_;

  // The extension's life: start-up, exit, restart (interactive_session.cpp).
  bool startSession();
  void restart();
  bool restarting_ = false;  // while restart() stops the extension
  void onExtensionExit();
  // Whether frames can go to the extension; says why not when they cannot.
  bool canSend();
  // The session's next event, or the terminal's while no extension runs.
  std::optional<ExtEvent> nextEvent(Clock::time_point deadline, std::span<const int> fds);
  HostConfig config_;
  int quitSignal_ = 0;  // the signal that made the host quit (0: the user did)
  // --log: the frames go to the file too; the session hears of them through listener_.
  kivext::Status openLog();
  std::unique_ptr<FrameLog> frameLog_;
  std::unique_ptr<SessionRecorder> recorder_;
  // --watch: the extension's file, and the command that opened the panel shown, to open it
  // again after the restart.
  std::optional<FileWatch> watch_;
  std::string panelCommand_;
  void watchProgram();
  std::unique_ptr<TeeListener> listener_;

  // Tools, events, intercepts and turns as a host sends them (interactive_flows.cpp).
  void submitHostInput(const PromptInput& in);
  bool argumentsConfirmed(const PromptInput& in);
  std::string unconfirmed_;  // the tool call last held for breaking its schema
  // Sends flow's steps up to its next intercept, which then waits in flows_ for its answer.
  void runFlow(HostFlow flow);
  // Takes an intercept's answer; false when it is none the host waits for.
  bool onInterceptAnswer(const ExtEvent& ev);
  // A reply too long to read answers its request all the same: says which, and ends the flow
  // that waited for it.
  void onUnreadReply(const ExtEvent& ev);
  std::map<std::string, HostFlow> flows_;  // intercept id -> the flow its answer continues
  std::int64_t turns_ = 0;
};

}  // namespace kivext_host
