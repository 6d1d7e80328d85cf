// The lines of a panel render as Extension::RenderPanelLines hands them to the code that adds
// them: encoded as they come, so that a long list goes into the "panel_render" frame without
// a string per line.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kivext {

namespace detail {
class PanelLinesSink;
}  // namespace detail

// The lines of one render, added in order. A line given in pieces is the pieces joined with
// nothing between them (it is escaped as a whole, so a piece may end inside a UTF-8 sequence
// that the next one completes). Made by RenderPanelLines for the time of its fill function.
class PanelLines {
 public:
  PanelLines(const PanelLines&) = delete;
  PanelLines& operator=(const PanelLines&) = delete;

  // Adds one line.
  void Add(std::string_view line);
  // Adds one line made of pieces.
  void Add(std::initializer_list<std::string_view> pieces);
  // Returns how many lines were added.
  std::size_t size() const noexcept { return count_; }

 private:
  friend class Extension;
  // budget is how many bytes the encoded lines may take in all, checked against each line's
  // worst case before room is made for it.
  PanelLines(detail::PanelLinesSink& sink, std::size_t budget);
  ~PanelLines();
  // Returns where the next line of up to `bytes` bytes before escaping goes, after its comma;
  // nullptr, from then on dropping every line, when its worst case would pass the budget.
  char* room(std::size_t bytes);
  bool overBudget() const noexcept { return overBudget_; }
  void lineAdded(char* end);
  std::string_view encoded() const noexcept { return {buf_.get(), size_}; }

  // The lines not yet handed over, string literals joined by commas, in a buffer of its own:
  // escaping writes through a pointer into room made for the worst case, which a string
  // would have to fill first.
  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::string joined_;  // a line given in pieces, put together; its room is kept
  std::size_t count_ = 0;
  std::size_t budget_;  // what the lines may still take, those in buf_ included
  bool overBudget_ = false;
  detail::PanelLinesSink* sink_;
};

// A "panel_render" frame encoded by Extension::PrepareRenderPanelLines and not yet sent.
// Move-only; sending it takes it.
class PreparedRender {
 public:
  PreparedRender() = default;
  PreparedRender(PreparedRender&&) noexcept = default;
  PreparedRender& operator=(PreparedRender&&) noexcept = default;
  PreparedRender(const PreparedRender&) = delete;
  PreparedRender& operator=(const PreparedRender&) = delete;
  ~PreparedRender() = default;

  // Returns the bytes of the frame, its line feed included; 0 when it holds none.
  std::size_t size() const noexcept { return line_.size(); }

 private:
  friend class Extension;
  explicit PreparedRender(std::string line) : line_(std::move(line)) {}
  std::string line_;
};

}  // namespace kivext
