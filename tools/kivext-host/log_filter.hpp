// Which lines of the frame log to show: words that must all match, each "type:NAME" (a frame
// of that type), "id:ID" (a frame with that id, or a reply paired with it) or plain text found
// anywhere in the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivext_host {

class LogFilter {
 public:
  LogFilter() = default;
  explicit LogFilter(std::string_view words);
  bool empty() const noexcept { return needles_.empty(); }
  bool Matches(std::string_view line) const;
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  // Each word is a list of alternatives; a line matches when every word has one in it.
  std::vector<std::vector<std::string>> needles_;
};

}  // namespace kivext_host
