/*
 * Completes the last word of a prompt line: the shape of the line picks a list of names, and the
 * word typed so far narrows it by prefix. CompletePrompt tries a lone slash word, a lone colon
 * word, and then a tool call, where either the tool's name or a key of its JSON is completed. Each
 * of these hands completeWord the offset of the word and the names to try. A line of another shape
 * comes back unchanged, without candidates.
 */
#include "prompt_completion.hpp"

#include <algorithm>

#include "tool_args_check.hpp"

namespace kivext_host {
namespace {

const std::vector<std::string>& hostVerbs() {
  static const std::vector<std::string> kVerbs = {":tool",   ":tool!",   ":event", ":intercept",
                                                  ":turn",   ":help",    ":stats", ":pending",
                                                  ":filter", ":restart", ":quit"};
  return kVerbs;
}

// Completes the word at the end of line, which starts at wordStart, from names; suffix is
// added after a word completed whole.
Completion completeWord(std::string_view line, std::size_t wordStart,
                        const std::vector<std::string>& names, std::string_view suffix) {
  Completion out{std::string(line), {}};
  const std::string_view word = line.substr(wordStart);
  for (const auto& n : names) {
    if (n.starts_with(word)) out.candidates.push_back(n);
  }
  if (out.candidates.empty()) return out;
  std::string common = out.candidates.front();
  for (const auto& c : out.candidates) {
    std::size_t k = 0;
    while (k < common.size() && k < c.size() && common[k] == c[k]) ++k;
    common.resize(k);
  }
  out.text = std::string(line.substr(0, wordStart)) + common;
  // With several candidates the word may go on, so nothing is added: ":to" becomes ":tool", which
  // could still become ":tool!".
  if (out.candidates.size() == 1) out.text += suffix;
  return out;
}

}  // namespace

Completion CompletePrompt(std::string_view line, const std::vector<Registration>& commands,
                          const std::vector<Registration>& tools) {
  const std::size_t space = line.find(' ');
  if (line.starts_with('/') && space == std::string_view::npos) {
    std::vector<std::string> names;
    for (const auto& c : commands) names.push_back("/" + c.name);
    return completeWord(line, 0, names, " ");
  }
  if (line.starts_with(':') && space == std::string_view::npos) {
    return completeWord(line, 0, hostVerbs(), " ");
  }
  // The trailing space keeps ":tool " from matching a ":tool! " line, so at most one verb fits and
  // the order does not matter.
  for (std::string_view verb : {":tool! ", ":tool "}) {
    if (!line.starts_with(verb)) continue;
    const std::string_view rest = line.substr(verb.size());
    const std::size_t nameEnd = rest.find(' ');
    if (nameEnd == std::string_view::npos) {
      std::vector<std::string> names;
      for (const auto& t : tools) names.push_back(t.name);
      return completeWord(line, verb.size(), names, " ");
    }
    // A key being typed: an open quote right after '{' or ',' (spaces aside).
    const std::size_t quote = line.rfind('"');
    // A quote before the end of the tool's name is not part of the JSON.
    if (quote == std::string_view::npos || quote < verb.size() + nameEnd) break;
    std::size_t before = quote;
    while (before > 0 && line[before - 1] == ' ') --before;
    // A quote after ':' opens a value and one after a letter closes a string, so {"action":"ad
    // gets no candidates.
    if (before == 0 || (line[before - 1] != '{' && line[before - 1] != ',')) break;
    const std::string name(rest.substr(0, nameEnd));
    for (const auto& t : tools) {
      if (t.name == name) {
        return completeWord(line, quote + 1, SchemaPropertyNames(t.schema), "\":");
      }
    }
    break;
  }
  return Completion{std::string(line), {}};
}

}  // namespace kivext_host
