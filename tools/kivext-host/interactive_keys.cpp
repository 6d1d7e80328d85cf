// How the interactive host answers the keys: the ones it keeps for itself, the ones it sends to
// the panel, and the ones that edit the prompt.
#include "interactive_app.hpp"
#include "text_width.hpp"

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
    message("!! the paste was cut to its first " + std::to_string(kMaxPasteBytes) + " bytes");
  }
  switch (key.kind) {
    case KeyKind::kCtrlC:
      quit();
      return;
    case KeyKind::kCtrlL:
      showLog_ = !showLog_;
      return;
    case KeyKind::kTab:
      panelFocus_ = openPanel() != nullptr && !panelFocus_;
      return;
    case KeyKind::kCtrlX:
      if (openPanel() != nullptr) closePanel("Ctrl-X");
      return;
    case KeyKind::kF1:
      showHelp();
      return;
    default:
      break;
  }
  if (panelFocus_ && openPanel() != nullptr) {
    onPanelKey(key);
  } else {
    onPromptKey(key);
  }
}

void InteractiveApp::showHelp() {
  showHelp_ = true;
  helpTop_ = 0;
}

// While the help shows, the keys that move through it do so, Ctrl-C still quits, and any
// other key only closes it: the key is not typed into the prompt nor sent to the panel.
void InteractiveApp::onHelpKey(const Key& key) {
  const std::size_t last = helpLines().empty() ? 0 : helpLines().size() - 1;
  const std::size_t page = std::max<std::size_t>(lastBodyRows_, 2) - 1;
  switch (key.kind) {
    case KeyKind::kCtrlC:
      quit();
      return;
    case KeyKind::kUp:
      helpTop_ -= std::min<std::size_t>(helpTop_, 1);
      return;
    case KeyKind::kDown:
      helpTop_ = std::min(helpTop_ + 1, last);
      return;
    case KeyKind::kPageUp:
      helpTop_ -= std::min(helpTop_, page);
      return;
    case KeyKind::kPageDown:
      helpTop_ = std::min(helpTop_ + page, last);
      return;
    default:
      showHelp_ = false;
      return;
  }
}

void InteractiveApp::onPanelKey(const Key& key) {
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
    case KeyKind::kRune:
    case KeyKind::kPaste:
      // "?" on an empty line is the help; in text it is a question mark.
      if (key.kind == KeyKind::kRune && key.text == "?" && prompt_.empty()) {
        showHelp();
        break;
      }
      prompt_ += key.text;
      break;
    case KeyKind::kBackspace:
      prompt_ = DropLastCodePoint(prompt_);
      break;
    case KeyKind::kEsc:
      prompt_.clear();
      break;
    case KeyKind::kEnter: {
      const std::string text = std::move(prompt_);
      prompt_.clear();
      submit(text);
      break;
    }
    default:
      break;
  }
}

}  // namespace kivext_host
