// A command's named arguments: looked up by name, and filled from the host's one text.
#include <kivext/prompt_args.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivext {
namespace {

constexpr bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view skipSpace(std::string_view s) noexcept {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimEnd(std::string_view s) noexcept {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

const std::string kNone;

}  // namespace

const std::string& PromptArgs::Get(std::string_view name) const noexcept {
  for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return kNone;
}

bool PromptArgs::Has(std::string_view name) const noexcept {
  for (const auto& v : values_) {
    if (v.first == name) return true;
  }
  return false;
}

Result<PromptArgs> PromptArgsFromText(const std::vector<PromptArgument>& declared,
                                      std::string_view text) {
  std::vector<std::pair<std::string, std::string>> values;
  std::string_view rest = skipSpace(text);
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (rest.empty()) {
      for (std::size_t j = i; j < declared.size(); ++j) {
        if (declared[j].Required) return Error{MissingArgumentMessage(declared[j].Name)};
      }
      break;
    }
    std::string_view word;
    if (i + 1 == declared.size()) {
      // The last takes the rest, its inner spacing kept; the spacing after it is the
      // command line's, not the argument's.
      word = trimEnd(rest);
      rest = {};
    } else {
      std::size_t end = 0;
      while (end < rest.size() && !isSpace(rest[end])) ++end;
      word = rest.substr(0, end);
      rest = skipSpace(rest.substr(end));
    }
    values.emplace_back(declared[i].Name, std::string(word));
  }
  return PromptArgs(std::move(values));
}

}  // namespace kivext
