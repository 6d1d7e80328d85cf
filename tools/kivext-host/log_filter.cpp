/*
 * Turns the words into plain substrings once, in the constructor, so Matches only searches the
 * line's text and parses no JSON.
 */
#include "log_filter.hpp"

#include <algorithm>

#include <kivext/json/writer.hpp>

namespace kivext_host {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  kivext::json::AppendString(out, text);
  return out;
}

}  // namespace

LogFilter::LogFilter(std::string_view words) {
  while (!words.empty()) {
    const std::size_t start = words.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    words.remove_prefix(start);
    const std::size_t end = std::min(words.find(' '), words.size());
    const std::string_view word = words.substr(0, end);
    words.remove_prefix(end);
    if (!text_.empty()) text_ += ' ';
    text_ += word;
    // A bare "type:" fails the size check and is searched as plain text. The needle includes the
    // name's closing quote, so type:tool does not match "tool_call".
    if (word.starts_with("type:") && word.size() > 5) {
      needles_.push_back({"\"type\":" + quoted(word.substr(5))});
    } else if (word.starts_with("id:") && word.size() > 3) {
      const std::string id = quoted(word.substr(3));
      // The frame's own id, or a reply's pairing ("<- /todo "1" 12 ms").
      needles_.push_back({"\"id\":" + id, " " + id + " "});
    } else {
      needles_.push_back({std::string(word)});
    }
  }
}

bool LogFilter::Matches(std::string_view line) const {
  // With no words the list is empty and all_of is true, so every line shows.
  return std::all_of(needles_.begin(), needles_.end(), [line](const auto& alternatives) {
    return std::any_of(alternatives.begin(), alternatives.end(), [line](const std::string& n) {
      return line.find(n) != std::string_view::npos;
    });
  });
}

}  // namespace kivext_host
