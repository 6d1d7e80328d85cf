// The prompt's line editor: a line of text with a cursor, the usual editing keys, and the
// lines submitted before, kept while the host runs. Pure: the keys are mapped to these
// operations by the interactive host.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kivext_host {

class PromptEditor {
 public:
  // A line typed or pasted at the prompt holds at most this many bytes; more is dropped, so
  // held-down keys or a huge paste cannot grow the host without bound.
  static constexpr std::size_t kMaxBytes = 1 << 20;
  // Lines kept for Up and Down.
  static constexpr std::size_t kHistoryKeep = 500;

  const std::string& text() const noexcept { return text_; }
  // The cursor as a byte offset into text(), always at the start of a visible character.
  std::size_t cursor() const noexcept { return cursor_; }
  bool empty() const noexcept { return text_.empty(); }

  // Inserts text at the cursor and moves the cursor after it.
  void Insert(std::string_view text);
  void Left();   // one visible character back
  void Right();  // one visible character on
  void Home();
  void End();
  void Backspace();     // removes the visible character before the cursor
  void Delete();        // removes the visible character at the cursor
  void KillToStart();   // Ctrl-U: removes everything before the cursor
  void KillToEnd();     // Ctrl-K: removes everything from the cursor on
  void KillWordBack();  // Ctrl-W: removes the blanks before the cursor and the word before them
  void Clear();

  // Up shows the line submitted before the one shown (the line being typed is kept aside);
  // Down goes back towards it. Both leave the cursor at the end.
  void HistoryUp();
  void HistoryDown();

  // Returns the line and starts an empty one; a line that is not blank and differs from the
  // last one kept goes into the history.
  std::string Submit();

  const std::deque<std::string>& history() const noexcept { return history_; }

 private:
  void show(std::string text);

  std::string text_;
  std::size_t cursor_ = 0;
  std::deque<std::string> history_;
  std::optional<std::size_t> browsing_;  // the history entry shown, while browsing
  std::string draft_;                    // the line being typed when browsing began
};

}  // namespace kivext_host
