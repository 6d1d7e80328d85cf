/*
 * Edits one line of bytes at a cursor, moving and deleting by whole visible characters with the
 * help of the grapheme functions, and walks through earlier lines. Every operation leaves the
 * cursor within the text and the text within kMaxBytes. Browsing sets the typed line aside in
 * draft_ and replaces the text with copies of history entries, so edits to a shown entry never
 * change the history.
 */
#include "prompt_editor.hpp"

#include "grapheme.hpp"

namespace kivext_host {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Returns the longest prefix of text of at most max bytes that does not cut a character.
std::string_view prefixOfAtMost(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

void PromptEditor::Insert(std::string_view text) {
  // The subtraction cannot wrap, because the text never exceeds kMaxBytes. A full line leaves room
  // for 0 bytes and the insert does nothing.
  text = prefixOfAtMost(text, kMaxBytes - text_.size());
  text_.insert(cursor_, text);
  cursor_ += text.size();
}

void PromptEditor::Left() {
  cursor_ = PreviousGraphemeStart(text_, cursor_);
}

void PromptEditor::Right() {
  if (cursor_ < text_.size()) cursor_ = NextGraphemeEnd(text_, cursor_);
}

void PromptEditor::Home() {
  cursor_ = 0;
}

void PromptEditor::End() {
  cursor_ = text_.size();
}

void PromptEditor::Backspace() {
  const std::size_t start = PreviousGraphemeStart(text_, cursor_);
  text_.erase(start, cursor_ - start);
  cursor_ = start;
}

void PromptEditor::Delete() {
  if (cursor_ < text_.size()) text_.erase(cursor_, NextGraphemeEnd(text_, cursor_) - cursor_);
}

void PromptEditor::KillToStart() {
  text_.erase(0, cursor_);
  cursor_ = 0;
}

void PromptEditor::KillToEnd() {
  text_.resize(cursor_);
}

void PromptEditor::KillWordBack() {
  std::size_t start = cursor_;
  while (start > 0 && isBlank(text_[start - 1])) --start;
  while (start > 0 && !isBlank(text_[start - 1])) --start;
  text_.erase(start, cursor_ - start);
  cursor_ = start;
}

void PromptEditor::Clear() {
  text_.clear();
  cursor_ = 0;
  browsing_.reset();
}

void PromptEditor::show(std::string text) {
  text_ = std::move(text);
  cursor_ = text_.size();
}

void PromptEditor::HistoryUp() {
  if (history_.empty()) return;
  if (!browsing_) {
    draft_ = text_;
    // One past the newest entry, so the decrement below lands on the newest.
    browsing_ = history_.size();
  }
  if (*browsing_ == 0) return;
  --*browsing_;
  show(history_[*browsing_]);
}

void PromptEditor::HistoryDown() {
  if (!browsing_) return;
  ++*browsing_;
  // Stepping past the newest entry ends the browsing and brings the draft back.
  if (*browsing_ >= history_.size()) {
    browsing_.reset();
    show(std::move(draft_));
    draft_.clear();
    return;
  }
  show(history_[*browsing_]);
}

std::string PromptEditor::Submit() {
  std::string line = std::move(text_);
  // A moved-from string has no specified content, so the text is cleared explicitly; this also
  // ends any browsing.
  Clear();
  draft_.clear();
  bool blank = true;
  for (char c : line) blank = blank && isBlank(c);
  // Only the last entry is compared, so a line may appear again after a different one.
  if (!blank && (history_.empty() || history_.back() != line)) {
    history_.push_back(line);
    if (history_.size() > kHistoryKeep) history_.pop_front();
  }
  return line;
}

}  // namespace kivext_host
