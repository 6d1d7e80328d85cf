// Browsing the frame log: with the focus (Tab, while it shows) Up and Down select a line,
// Enter opens a folded frame or folds it again, / finds a text (n the next match, older; N
// newer), Esc gives the focus back to the prompt.
#include <algorithm>

#include "interactive_app.hpp"
#include "text_width.hpp"

namespace kivext_host {
namespace {

// The place of number among shown (ascending), or of the next line after it; the last when
// every line is older.
std::size_t placeOf(const std::vector<std::uint64_t>& shown, std::uint64_t number) {
  const auto it = std::lower_bound(shown.begin(), shown.end(), number);
  const auto at = static_cast<std::size_t>(it - shown.begin());
  return std::min(at, shown.size() - 1);
}

}  // namespace

std::vector<std::uint64_t> InteractiveApp::shownLogLines() const {
  std::vector<std::uint64_t> out;
  out.reserve(log_.size());
  for (std::size_t i = 0; i < log_.size(); ++i) {
    if (logFilter_.empty() || logFilter_.Matches(log_[i])) out.push_back(logFirst_ + i);
  }
  return out;
}

void InteractiveApp::browseLog() {
  logFocus_ = true;
  logFollow_ = true;
  // Browsing starts at the newest line, where the log's view stands.
  const auto shown = shownLogLines();
  if (!shown.empty()) logSelected_ = shown.back();
}

void InteractiveApp::onLogKey(const Key& key) {
  if (logSearchTyped_) {
    onLogSearchKey(key);
    return;
  }
  if (key.kind == KeyKind::kEsc) {
    logFocus_ = false;
    return;
  }
  if (key.kind == KeyKind::kPageUp || key.kind == KeyKind::kPageDown) {
    logFollow_ = false;
    scrollOutput(key);
    return;
  }
  if (key.kind == KeyKind::kRune && key.text == "/") {
    logSearchTyped_ = std::string();
    return;
  }
  if (key.kind == KeyKind::kRune && (key.text == "n" || key.text == "N")) {
    findInLog(key.text == "n");
    return;
  }
  const auto shown = shownLogLines();
  if (shown.empty()) return;
  std::size_t at = placeOf(shown, logSelected_);
  switch (key.kind) {
    case KeyKind::kUp:
      at -= std::min<std::size_t>(at, 1);
      break;
    case KeyKind::kDown:
      at = std::min(at + 1, shown.size() - 1);
      break;
    case KeyKind::kHome:
      at = 0;
      break;
    case KeyKind::kEnd:
      at = shown.size() - 1;
      break;
    case KeyKind::kEnter:
      if (!logOpen_.erase(shown[at])) logOpen_.insert(shown[at]);
      break;
    default:
      return;
  }
  logSelected_ = shown[at];
  logFollow_ = true;
}

void InteractiveApp::onLogSearchKey(const Key& key) {
  std::string& typed = *logSearchTyped_;
  switch (key.kind) {
    case KeyKind::kRune:
    case KeyKind::kPaste:
      typed += key.text;
      return;
    case KeyKind::kBackspace:
      typed = DropLastCodePoint(typed);
      return;
    case KeyKind::kEsc:
      logSearchTyped_.reset();
      return;
    case KeyKind::kEnter:
      if (!typed.empty()) logSearch_ = typed;
      logSearchTyped_.reset();
      findInLog(true);
      return;
    default:
      return;
  }
}

void InteractiveApp::findInLog(bool older) {
  if (logSearch_.empty()) {
    message("frame log: / first, then the text to find and Enter");
    return;
  }
  const auto shown = shownLogLines();
  if (shown.empty()) return;
  const std::size_t n = shown.size();
  const std::size_t at = placeOf(shown, logSelected_);
  for (std::size_t step = 1; step <= n; ++step) {
    const std::size_t i = older ? (at + n - step % n) % n : (at + step) % n;
    if (logLineAt(shown[i]).find(logSearch_) == std::string::npos) continue;
    if (older ? i >= at : i <= at) {
      message("frame log: /" + logSearch_ + " went round to the " + (older ? "newest" : "oldest") +
              " lines");
    }
    logSelected_ = shown[i];
    logFollow_ = true;
    return;
  }
  message("frame log: no line holds " + logSearch_);
}

}  // namespace kivext_host
