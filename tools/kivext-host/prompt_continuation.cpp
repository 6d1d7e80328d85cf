/*
 * Decides whether a prompt line still waits for the rest of its JSON, and joins the next line to
 * it according to how that JSON stands.
 */
#include "prompt_continuation.hpp"

#include <array>

namespace kivext_host {
namespace {

bool takesJson(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  for (std::string_view verb :
       std::array<std::string_view, 4>{":tool", ":tool!", ":event", ":intercept"}) {
    // The blank after the verb is required because ":tool" is also the start of ":tool!" and of
    // unrelated words such as ":tools".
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
  // Once the value has closed, whatever follows is the parser's to judge.
  return ScanJsonValue(line, start).open;
}

std::string ContinuePromptLine(std::string_view line, std::string_view next) {
  std::string out(line);
  // Inside a string this adds a backslash and an n, two characters, since JSON allows no raw line
  // break there.
  out += OpenJsonAt(line) == JsonOpen::kInString ? "\\n" : " ";
  out += next;
  return out;
}

}  // namespace kivext_host
