// The lines of a panel render, encoded as they are added, so that a long list goes into the
// "panel_render" frame without a string per line.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kivext {

// Lines for Extension::RenderPanel, added in order; the frame is byte for byte the one that
// RenderPanel writes for the same lines given as a vector. A line given in pieces is the
// pieces joined with nothing between them. Build one per render (or Clear and reuse one);
// not to be shared between threads while it is added to.
class PanelLines {
 public:
  // Makes room for `lines` lines of `bytes` bytes in all, so a long list is encoded in one
  // allocation when no text needs escaping.
  void Reserve(std::size_t lines, std::size_t bytes);
  // Adds one line.
  void Add(std::string_view line);
  // Adds one line made of pieces.
  void Add(std::initializer_list<std::string_view> pieces);
  // Removes every line, keeping the room made.
  void Clear() noexcept;

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // Returns the lines as the frame holds them: JSON string literals joined by commas.
  std::string_view encoded() const noexcept { return encoded_; }

 private:
  std::string encoded_;
  std::string joined_;  // a line given in pieces, put together; its room is kept
  std::size_t count_ = 0;
};

}  // namespace kivext
