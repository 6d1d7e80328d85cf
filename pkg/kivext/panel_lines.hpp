// The lines of a panel render as Extension::RenderPanelLines hands them to the code that adds
// them: encoded as they come, so that a long list goes into the "panel_render" frame without
// a string per line.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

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
  explicit PanelLines(detail::PanelLinesSink& sink);
  ~PanelLines();
  // Returns where the next line of up to `bytes` bytes before escaping goes, after its comma.
  char* room(std::size_t bytes);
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
  detail::PanelLinesSink* sink_;
};

}  // namespace kivext
