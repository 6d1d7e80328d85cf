#include "prompt_continuation.hpp"

#include <array>

namespace kivext_host {
namespace {

bool takesJson(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  for (std::string_view verb :
       std::array<std::string_view, 4>{":tool", ":tool!", ":event", ":intercept"}) {
    if (line.starts_with(verb) && line.size() > verb.size() &&
        (line[verb.size()] == ' ' || line[verb.size()] == '\t')) {
      return true;
    }
  }
  return false;
}

}  // namespace

JsonOpen OpenJsonAt(std::string_view line) {
  if (!takesJson(line)) return JsonOpen::kClosed;
  const std::size_t start = line.find_first_of("{[");
  if (start == std::string_view::npos) return JsonOpen::kClosed;
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = start; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // The value has closed: whatever follows is the parser's to judge.
      if (--depth == 0) return JsonOpen::kClosed;
    }
  }
  return inString ? JsonOpen::kInString : JsonOpen::kNested;
}

std::string ContinuePromptLine(std::string_view line, std::string_view next) {
  std::string out(line);
  out += OpenJsonAt(line) == JsonOpen::kInString ? "\\n" : " ";
  out += next;
  return out;
}

}  // namespace kivext_host
