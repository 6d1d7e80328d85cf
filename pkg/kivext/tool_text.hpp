// The text of a tool result as its fill function adds it (see ToolResult::TextFill): escaped
// into the "tool_result" frame as it comes and written in pieces, so that a text as long as a
// whole list never sits in memory twice, once as text and once as its frame.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivext {

namespace detail {
class ToolTextSink;
}  // namespace detail

// The text of one tool result, appended in order. The text is the pieces joined with nothing
// between them: a piece may end inside a UTF-8 sequence that the next one completes. Made by
// the runtime for the time of the fill function.
class ToolText {
 public:
  ToolText(const ToolText&) = delete;
  ToolText& operator=(const ToolText&) = delete;

  // Appends piece to the text.
  void Append(std::string_view piece);
  // Returns how many bytes were appended.
  std::size_t size() const noexcept { return size_; }

 private:
  friend class detail::ToolTextSink;
  explicit ToolText(detail::ToolTextSink& sink) noexcept : sink_(&sink) {}
  ~ToolText() = default;

  detail::ToolTextSink* sink_;
  std::size_t size_ = 0;
};

}  // namespace kivext
