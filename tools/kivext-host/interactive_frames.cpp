// How the interactive host answers what the extension sends and what the user submits, and
// the texts it shows of its own.
#include <sys/wait.h>

#include "extproto/record_tables.hpp"
#include "interactive_app.hpp"
#include "text_width.hpp"
#include "user_input.hpp"

namespace kivext_host {

// The list is built at the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& InteractiveApp::helpLines() {
  static const std::vector<std::string> kHelp = {
      "Keys",
      "  F1         this help, in either focus (also ? on an empty prompt)",
      "  Tab        move the focus: the panel, the prompt, the frame log while it",
      "             shows; at a prompt holding text: complete commands, tools,",
      "             schema keys",
      "  Up, Down   in the panel: sent as \"up\" and \"down\"",
      "  text       in the panel: one \"rune\" frame a character; a paste is one",
      "  Enter, Backspace, Esc   in the panel: \"enter\", \"backspace\", \"esc\";",
      "             an Esc that leaves the panel as it was closes it",
      "  PgUp, PgDn scroll a panel taller than its box, in the host (and Home,",
      "             End while no line is marked); at the prompt: scroll back",
      "             the messages, or the frame log while it shows",
      "  Ctrl-X     close the panel          Ctrl-L   show or hide the frame log",
      "  Ctrl-P     the requests waiting for a reply (as :pending)",
      "Frame log (Ctrl-L shows it, Tab browses it)",
      "  Up, Down, Home, End   select a line     Enter   open or fold a frame",
      "  /TEXT Enter   find TEXT, from the newest line back; n the next, N back",
      "  PgUp, PgDn   scroll               Esc   back to the prompt",
      "  Ctrl-C     shut the extension down and leave",
      "Prompt",
      "  Left, Right, Home, End (Ctrl-A, Ctrl-E)   move the cursor",
      "  Backspace, Delete   remove the character before, at the cursor",
      "  Ctrl-U, Ctrl-K, Ctrl-W   remove all before, all after, the word before",
      "  Up, Down   the lines entered before          Esc   clear the line",
      "  /NAME ARGS        invoke the extension's command NAME",
      "  :tool NAME JSON   call a tool as the model would,",
      "                    e.g. :tool todo_manage {\"action\":\"list\"}, through the",
      "                    extension's tool_call intercept (:tool! calls directly)",
      "  :event NAME {...}       send the event NAME with these fields",
      "  :intercept KIND {...}   send an intercept and show the answer",
      "  :turn TEXT        a model turn whose assistant message is TEXT",
      "  :pending   the requests waiting for a reply, with their age (Ctrl-P)",
      "  :filter WORDS   frame log lines with every word: type:NAME, id:ID or text",
      "  :stats  reply times: count, median and worst, per frame type and per request",
      "  :help   this text     :restart   start the extension again     :quit   leave",
      "(Up, Down, PgUp, PgDn move through this help; any other key closes it)",
  };
  return kHelp;
}

// Intercept answers are offered to onInterceptAnswer first, because they may resume a parked flow.
// For other frames the label stored at sending is looked up by id and put before whatever the
// reply says, and then the frame type decides what is shown.
void InteractiveApp::onFrame(const ExtEvent& ev) {
  const std::string& t = ev.type;
  if (t == extproto::kTypeOf<extproto::EventInterceptResponseFromExt> && onInterceptAnswer(ev))
    return;
  // Stays empty for a frame that answers no labelled request. The label is erased as it is read,
  // so a second frame with the same id would be shown without it.
  std::string asked;
  if (auto it = requests_.find(ev.id); !ev.id.empty() && it != requests_.end()) {
    asked = it->second;
    requests_.erase(it);
  }
  if (t == extproto::kTypeOf<extproto::CommandResponseFromExt>) {
    auto f = extproto::Decode<extproto::CommandResponseFromExt>(ev.line);
    if (!f) return;  // the model has reported it
    // Tracks whether the reply has produced a message yet, so that one carrying no panel, error or
    // text still gets a line, the one with its Action below.
    bool said = false;
    if (f->OpenPanel) {
      // A reply can come long after its request: by then the user may be typing at the
      // prompt, and the next letter must not become a key of the panel.
      const bool promptHeld = !panelFocus_ && !prompt_.empty();
      // Only a label made from a typed command starts with a slash; otherwise the command
      // remembered before is kept.
      if (asked.starts_with('/')) panelCommand_ = asked;
      // The panel takes the focus if it had it already or if the prompt is empty. With half a line
      // typed at the prompt, the focus stays there and the message tells the user to press Tab.
      panelFocus_ = !promptHeld;
      panelTop_ = 0;
      // An Esc wait left from before must not outlive the opening, or a later render that matches
      // its snapshot would close the panel.
      pendingEsc_.reset();
      if (promptHeld) {
        message(asked + ": panel " + f->OpenPanel->ID + " opened: Tab to focus");
      } else {
        message(asked + ": opened panel \"" + f->OpenPanel->ID + "\" (Tab: prompt, Ctrl-X: close)");
      }
      said = true;
    }
    if (!f->Error.empty()) message(asked + ": error: " + f->Error), said = true;
    // Each table entry points to a text member of the frame; entries without one and empty texts
    // are skipped. Every text that is filled in gets its own message, so one reply can print
    // several.
    for (const ReplyAction& action : kReplyActions) {
      if (action.text == nullptr || ((*f).*action.text).empty()) continue;
      message(asked + ": " + action.shownAs + (*f).*action.text);
      said = true;
    }
    if (!said) message(asked + ": " + f->Action);
  } else if (t == extproto::kTypeOf<extproto::ToolResultFromExt>) {
    auto f = extproto::Decode<extproto::ToolResultFromExt>(ev.line);
    if (!f) return;
    std::string text;
    if (f->Content) {
      for (const auto& block : *f->Content) {
        if (!text.empty()) text += "\n";
        // Blocks other than text are shown by type only, so a block of type image reads "(image
        // content)". The line break goes in only once there is text, so empty blocks at the start
        // leave no blank lines.
        text += block.Type == "text" ? block.Text : "(" + block.Type + " content)";
      }
    }
    // Covers a missing content list, an empty one and one whose text blocks are all empty.
    if (text.empty()) text = "(no content)";
    message(asked + (f->IsError ? " -> error: " : " -> ") + text);
  } else if (t == extproto::kTypeOf<extproto::NotifyFromExt>) {
    auto f = extproto::Decode<extproto::NotifyFromExt>(ev.line);
    if (f) message("notify " + f->Level + ": " + f->Message);
  } else if (t == extproto::kTypeOf<extproto::PanelRenderFromExt>) {
    auto f = extproto::Decode<extproto::PanelRenderFromExt>(ev.line);
    // Decides what became of an Esc that onPanelKey sent. The first render of that panel
    // afterwards settles it: if the view equals the snapshot taken before the key, the extension
    // made no use of Esc and the host closes the panel; if it differs, the key did something and
    // the wait ends.
    if (f && pendingEsc_ && f->PanelID == pendingEsc_->before.id) {
      // The comparison reads the model's view and not the decoded frame, so the model must have
      // taken in this render before onFrame runs.
      const PanelView* now = session_->model().panel(f->PanelID);
      if (now != nullptr && *now == pendingEsc_->before) {
        closePanel("Esc");
      } else {
        pendingEsc_.reset();
      }
    }
  }
}

// The requests in flight, oldest first, with their age.
void InteractiveApp::showPending() {
  if (!session_ || session_->model().pending().empty()) {
    message(":pending: no request waits for a reply");
    return;
  }
  std::vector<std::pair<std::string, const PendingRequest*>> all;
  // The pointers refer to entries of the model's own map, so nothing may change that map until the
  // loop below has printed them.
  for (const auto& [id, req] : session_->model().pending()) all.emplace_back(id, &req);
  std::sort(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.second->sent < b.second->sent; });
  message("waiting for a reply:");
  for (const auto& [id, req] : all) {
    const auto age =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - req->sent);
    message("  " + DescribeRequest(*req) + " (" + req->type + " \"" + id + "\") " +
            std::to_string(age.count()) + " ms");
  }
}

// Works in two stages. The first switch handles what the host does by itself, so that :restart,
// :quit or :help work with no extension running; the rest goes on to the extension and has to pass
// canSend() first. A new kind belongs in the first switch unless it sends something.
void InteractiveApp::submit(const std::string& text) {
  auto in = ParsePromptLine(text);
  if (!in) {
    problem(in.error().message);
    return;
  }
  kivext::Status st;
  switch (in->kind) {
    case PromptKind::kEmpty:
      return;
    case PromptKind::kHelp:
      showHelp();
      return;
    case PromptKind::kQuit:
      quit();
      return;
    case PromptKind::kRestart:
      // Goes into the recording as a comment and not through record(), so a replay does not try to
      // restart anything.
      if (recorder_) recorder_->Comment(":restart (a script starts the extension once)");
      logNote(":restart: restarting the extension");
      restart();
      return;
    case PromptKind::kFilter:
      logFilter_ = LogFilter(in->text);
      showLog_ = true;
      // The old offset counted lines under the previous filter and would point to an arbitrary
      // place under the new one.
      logScroll_ = 0;
      message(logFilter_.empty()
                  ? ":filter: the frame log shows every line"
                  : ":filter: the frame log shows the lines with " + logFilter_.text());
      return;
    case PromptKind::kPending:
      showPending();
      return;
    case PromptKind::kStats:
      if (stats_.empty()) {
        message(":stats: no reply yet");
      } else {
        message("reply times (count, median, worst):");
        for (const auto& line : stats_.Lines()) message("  " + line);
      }
      return;
    default:
      break;
  }
  if (!canSend()) return;
  switch (in->kind) {
    case PromptKind::kCommand: {
      const std::string id = session_->NextId();
      // The label is the command as typed, such as "/name args", or just "/name" without
      // arguments. onFrame puts it before the reply and, when the reply opens a panel, keeps it in
      // panelCommand_.
      requests_[id] = "/" + in->name + (in->text.empty() ? "" : " " + in->text);
      st = session_->Send(
          extproto::MakeFrame<extproto::CommandInvokedFromHost>(id, in->name, in->text));
      if (st) record(*in);
      break;
    }
    default:
      // submitHostInput reports its own failures and does its own recording, so only the command
      // case reaches the check of st below.
      submitHostInput(*in);
      return;
  }
  if (!st) problem(st.error().message);
}

std::string InteractiveApp::header(std::size_t cols) const {
  // Parts in the order shown; a narrow terminal drops the ones of least use first, and keeps
  // the way out.
  struct Part {
    std::string text;
    int drop;  // 0: kept; else dropped in rising order
  };
  std::vector<Part> parts;
  if (session_) {
    parts.push_back({" " + session_->model().name(), 0});
    parts.push_back({" " + session_->model().version(), 3});
  } else {
    parts.push_back({" kivext-host", 0});
  }
  if (logFocus_) {
    parts.push_back({" | focus: frames (Tab)", 0});
  } else if (openPanel() != nullptr) {
    parts.push_back({panelFocus_ ? " | focus: panel (Tab)" : " | focus: prompt (Tab)", 0});
  }
  if (session_ && !session_->model().pending().empty()) {
    const auto& pending = session_->model().pending();
    // The map is not ordered by time, so its first entry is merely a starting value for the
    // search; the test above guarantees there is one.
    auto oldest = pending.begin()->second.sent;
    for (const auto& [id, req] : pending) oldest = std::min(oldest, req.sent);
    const auto age = std::chrono::floor<std::chrono::seconds>(Clock::now() - oldest);
    parts.push_back({" | " + std::to_string(pending.size()) + " pending, oldest " +
                         std::to_string(age.count()) + " s (Ctrl-P)",
                     0});
  }
  if (shutdownEnds_) {
    // Rounded up, so 0.2 s left still shows as 1 s, and held at 0 once the deadline has passed.
    // The pending age above is rounded down instead: 1.9 s shows as 1 s.
    const auto left = std::chrono::ceil<std::chrono::seconds>(*shutdownEnds_ - Clock::now());
    parts.push_back(
        {" | shutting down: " + std::to_string(std::max<long long>(left.count(), 0)) + " s left",
         0});
    parts.push_back({" | Ctrl-C again: end it now", 0});
  } else {
    // Only keys that the host keeps for itself: pressed in either focus, none reaches the
    // panel.
    parts.push_back({" | F1 help", 2});
    parts.push_back({" | Ctrl-L frames", 1});
    parts.push_back({" | Ctrl-C quit", 0});
  }
  // Holds parts by reference, so each call measures what is left after the removals below.
  auto joined = [&parts] {
    std::string h;
    for (const auto& p : parts) h += p.text;
    return h;
  };
  // Drops one rank at a time and stops as soon as the line fits: first the Ctrl-L hint, then the
  // F1 hint, then the version. During a shutdown the two hints are absent, and only the version
  // can go.
  for (int drop = 1; drop <= 3 && DisplayWidth(joined()) > cols; ++drop) {
    std::erase_if(parts, [drop](const Part& p) { return p.drop == drop; });
  }
  // The last resort cuts the ten characters of " | focus: " down to " | ", so " | focus: panel
  // (Tab)" becomes " | panel (Tab)" and saves seven columns. The result can still be wider than
  // cols, since parts of rank 0 are never removed.
  if (DisplayWidth(joined()) > cols) {
    for (auto& p : parts) {
      if (p.text.starts_with(" | focus: ")) p.text = " | " + p.text.substr(10);
    }
  }
  return joined();
}

// The lines depend on the state: no session, a session whose extension has exited, or a running
// one, for which the announced commands and tools are listed as they would be typed.
std::vector<std::string> InteractiveApp::idleLines() const {
  std::vector<std::string> out;
  if (!session_) {
    // Without a session and without a recorded failure there is nothing to explain, and the list
    // stays empty.
    if (failure_.empty()) return out;
    out.push_back("The extension is not running: " + failure_);
    out.push_back("  :restart    start it again          :quit    leave");
    return out;
  }
  if (auto status = session_->exitStatus()) {
    out.push_back("The extension " + DescribeWaitStatus(*status) + ".");
    out.push_back("Nothing more is sent to it.");
    out.push_back("  :restart    start it again          :quit    leave");
    return out;
  }
  out.push_back("No panel is open. Type at the prompt:");
  for (const auto& c : session_->model().commands()) {
    out.push_back("  /" + c.name + "    " + c.description);
  }
  for (const auto& t : session_->model().tools()) {
    out.push_back("  :tool " + t.name + " JSON    " + t.description);
  }
  out.push_back("  F1 or :help    keys and commands          :quit    leave");
  return out;
}

}  // namespace kivext_host
