// How the interactive host answers the keys: the ones it keeps for itself, the ones it sends to
// the panel, and the ones that edit the prompt.
#include <algorithm>
#include <string>

#include "interactive_app.hpp"
#include "prompt_completion.hpp"
#include "prompt_continuation.hpp"

namespace kivext_host {
namespace {

// How long the host waits for the render an Esc brings before it decides the extension made
// no use of it.
constexpr std::chrono::milliseconds kEscRenderWait{500};

}  // namespace

void InteractiveApp::onKey(const Key& key) {
  dirty_ = true;
  if (showHelp_) {
    onHelpKey(key);
    return;
  }
  if (key.kind == KeyKind::kPaste && keys_.LastPasteCut()) {
    problem("the paste was cut to its first " + std::to_string(kMaxPasteBytes) + " bytes");
  }
  switch (key.kind) {
    case KeyKind::kCtrlC:
      quit();
      return;
    case KeyKind::kCtrlL:
      showLog_ = !showLog_;
      logFocus_ = false;
      return;
    case KeyKind::kTab:
      // The focus goes round: the panel, the prompt, the frame log while it shows.
      if (logFocus_) {
        logFocus_ = false;
        panelFocus_ = openPanel() != nullptr;
        return;
      }
      if (panelFocus_ && openPanel() != nullptr) {
        panelFocus_ = false;
        return;
      }
      // At a prompt holding text Tab only completes, and where nothing fits it does nothing:
      // moving the focus there would hand the next letters typed to the panel.
      if (!prompt_.empty() || !continued_.empty()) {
        completePrompt();
        return;
      }
      if (showLog_ && lastLayout_.logRows > 0) {
        browseLog();
        return;
      }
      panelFocus_ = openPanel() != nullptr;
      return;
    case KeyKind::kCtrlX:
      if (openPanel() != nullptr) closePanel("Ctrl-X");
      return;
    case KeyKind::kCtrlP:
      showPending();
      return;
    case KeyKind::kF1:
      showHelp();
      return;
    default:
      break;
  }
  if (logFocus_) {
    onLogKey(key);
  } else if (panelFocus_ && openPanel() != nullptr) {
    onPanelKey(key);
  } else {
    onPromptKey(key);
  }
}

// The lines begun before stay on the message lines, and the line is sent once its JSON has
// closed, whole: one call, one history entry.
void InteractiveApp::enterPromptLine() {
  const bool first = continued_.empty();
  std::string line = first ? prompt_.text() : ContinuePromptLine(continued_, prompt_.text());
  if (OpenJsonAt(line) != JsonOpen::kClosed) {
    message((first ? "> " : ".. ") + prompt_.text() +
            (first ? "    (the JSON is open: it goes on at the next line; Esc drops it)" : ""));
    continued_ = std::move(line);
    prompt_.Clear();
    return;
  }
  continued_.clear();
  if (!first) {
    prompt_.Clear();
    prompt_.Insert(line);
  }
  submit(prompt_.Submit());
}

bool InteractiveApp::completePrompt() {
  if (!session_ || prompt_.empty() || prompt_.cursor() < prompt_.text().size()) return false;
  // On a line that goes on from others, the keys of the schema are completed from them all.
  const std::string line =
      continued_.empty() ? prompt_.text() : ContinuePromptLine(continued_, prompt_.text());
  const Completion c =
      CompletePrompt(line, session_->model().commands(), session_->model().tools());
  if (c.candidates.empty()) return false;
  if (c.text.size() > line.size() && c.text.starts_with(line)) {
    prompt_.Insert(c.text.substr(line.size()));
  }
  if (c.candidates.size() > 1) {
    std::string all;
    for (const auto& name : c.candidates) all += (all.empty() ? "" : "  ") + name;
    message("Tab: " + all);
  }
  return true;
}

void InteractiveApp::showHelp() {
  showHelp_ = true;
  helpTop_ = 0;
}

// While the help shows, the keys that move through it do so, Ctrl-C still quits, and any
// other key only closes it: the key is not typed into the prompt nor sent to the panel.
void InteractiveApp::onHelpKey(const Key& key) {
  const std::size_t page = std::max<std::size_t>(lastLayout_.middleRows, 2) - 1;
  switch (key.kind) {
    case KeyKind::kCtrlC:
      quit();
      return;
    case KeyKind::kUp:
      helpTop_ -= std::min<std::size_t>(helpTop_, 1);
      return;
    case KeyKind::kDown:
      ++helpTop_;  // the next draw clamps it to the wrapped rows there are
      return;
    case KeyKind::kPageUp:
      helpTop_ -= std::min(helpTop_, page);
      return;
    case KeyKind::kPageDown:
      helpTop_ += page;
      return;
    default:
      showHelp_ = false;
      return;
  }
}

// PageUp and PageDown scroll a panel taller than its box, and so do Home and End while no line
// is marked as selected (a marked list moves with its own keys). These keys stay in the host:
// the protocol names no such keys, and a key sent makes an extension such as todo-panel save.
bool InteractiveApp::scrollPanel(const Key& key) {
  const PanelView* panel = openPanel();
  const std::size_t body = lastLayout_.panelBodyRows;
  const bool taller = panel != nullptr && body > 0 && panel->lines.size() > body;
  const bool paging = key.kind == KeyKind::kPageUp || key.kind == KeyKind::kPageDown;
  const bool ends = key.kind == KeyKind::kHome || key.kind == KeyKind::kEnd;
  if (paging && !taller) return true;  // nothing to scroll, and still not the extension's
  if (!paging && !(ends && taller && !CursorLine(panel->lines))) return false;
  const std::size_t page = std::max<std::size_t>(body, 2) - 1;
  const std::size_t last = panel->lines.size() - body;
  switch (key.kind) {
    case KeyKind::kPageUp:
      panelTop_ -= std::min(panelTop_, page);
      break;
    case KeyKind::kPageDown:
      panelTop_ = std::min(panelTop_ + page, last);
      break;
    case KeyKind::kHome:
      panelTop_ = 0;
      break;
    default:
      panelTop_ = last;
      break;
  }
  panelFollow_ = false;
  return true;
}

// At the prompt PageUp and PageDown scroll the frame log when it shows, else the messages.
void InteractiveApp::scrollOutput(const Key& key) {
  std::size_t& skip = showLog_ && lastLayout_.logRows > 0 ? logScroll_ : messageScroll_;
  const std::size_t rows = &skip == &logScroll_ ? lastLayout_.logRows : lastLayout_.messageRows;
  const std::size_t page = std::max<std::size_t>(rows, 2) - 1;
  if (key.kind == KeyKind::kPageUp) {
    skip += page;  // the next draw clamps it to the rows there are
  } else {
    skip -= std::min(skip, page);
  }
}

// Whether the line the panel's keys act on (the edit cursor's, else the marked one) lies
// outside the rows the box showed at the last draw.
bool InteractiveApp::focusOutOfView() const {
  // A box that follows its focus line shows it at the next draw.
  if (panelFollow_) return false;
  const PanelView* panel = openPanel();
  const std::size_t body = lastLayout_.panelBodyRows;
  if (panel == nullptr || body == 0 || panel->lines.size() <= body) return false;
  const auto focus = FocusLine(panel->lines);
  return focus && (*focus < panelTop_ || *focus >= panelTop_ + body);
}

void InteractiveApp::onPanelKey(const Key& key) {
  if (scrollPanel(key)) return;
  const bool sent = key.kind == KeyKind::kUp || key.kind == KeyKind::kDown ||
                    key.kind == KeyKind::kLeft || key.kind == KeyKind::kRight ||
                    key.kind == KeyKind::kHome || key.kind == KeyKind::kEnd ||
                    key.kind == KeyKind::kDelete || key.kind == KeyKind::kEnter ||
                    key.kind == KeyKind::kBackspace || key.kind == KeyKind::kRune ||
                    key.kind == KeyKind::kEsc || (key.kind == KeyKind::kPaste && !key.text.empty());
  if (sent && focusOutOfView()) {
    // A key must not act on a line the user cannot see: this one only brings it back.
    panelFollow_ = true;
    message("the marked line was out of view and shows again; the key was not sent");
    return;
  }
  switch (key.kind) {
    case KeyKind::kUp:
      sendPanelKey("up");
      break;
    case KeyKind::kDown:
      sendPanelKey("down");
      break;
    case KeyKind::kLeft:
      sendPanelKey("left");
      break;
    case KeyKind::kRight:
      sendPanelKey("right");
      break;
    case KeyKind::kHome:
      sendPanelKey("home");
      break;
    case KeyKind::kEnd:
      sendPanelKey("end");
      break;
    case KeyKind::kDelete:
      sendPanelKey("delete");
      break;
    case KeyKind::kEnter:
      sendPanelKey("enter");
      break;
    case KeyKind::kBackspace:
      sendPanelKey("backspace");
      break;
    case KeyKind::kRune:
      sendPanelKey("rune", key.text);
      break;
    case KeyKind::kPaste:
      // One frame for the whole paste: typed text, never keys (and one save, not one a
      // character).
      if (!key.text.empty()) sendPanelKey("rune", key.text);
      break;
    case KeyKind::kEsc: {
      PanelView before = *openPanel();
      sendPanelKey("esc");
      pendingEsc_ = PendingEsc{std::move(before), Clock::now() + kEscRenderWait};
      break;
    }
    default:
      break;
  }
}

void InteractiveApp::onPromptKey(const Key& key) {
  switch (key.kind) {
    case KeyKind::kPageUp:
    case KeyKind::kPageDown:
      scrollOutput(key);
      break;
    case KeyKind::kRune:
    case KeyKind::kPaste:
      // "?" on an empty line is the help; in text it is a question mark.
      if (key.kind == KeyKind::kRune && key.text == "?" && prompt_.empty()) {
        showHelp();
        break;
      }
      prompt_.Insert(key.text);
      break;
    case KeyKind::kLeft:
      prompt_.Left();
      break;
    case KeyKind::kRight:
      prompt_.Right();
      break;
    case KeyKind::kHome:
    case KeyKind::kCtrlA:
      prompt_.Home();
      break;
    case KeyKind::kEnd:
    case KeyKind::kCtrlE:
      prompt_.End();
      break;
    case KeyKind::kBackspace:
      prompt_.Backspace();
      break;
    case KeyKind::kDelete:
      prompt_.Delete();
      break;
    case KeyKind::kCtrlU:
      prompt_.KillToStart();
      break;
    case KeyKind::kCtrlK:
      prompt_.KillToEnd();
      break;
    case KeyKind::kCtrlW:
      prompt_.KillWordBack();
      break;
    case KeyKind::kUp:
      prompt_.HistoryUp();
      break;
    case KeyKind::kDown:
      prompt_.HistoryDown();
      break;
    case KeyKind::kEsc:
      prompt_.Clear();
      if (!continued_.empty()) message("the lines begun before were dropped");
      continued_.clear();
      break;
    case KeyKind::kEnter:
      enterPromptLine();
      break;
    default:
      break;
  }
}

}  // namespace kivext_host
