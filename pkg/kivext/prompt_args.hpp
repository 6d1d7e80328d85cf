// Named arguments of a command, which MCP clients fill by name as a prompt's arguments:
//
//   ext->Command("review", "Review a file",
//                {{"path", "the file to review", true}, {"focus", "what to look at"}},
//                [](const kivext::PromptArgs& args) {
//                  return kivext::Prompt("Review " + args.Get("path") + " for " +
//                                        args.Get("focus"));
//                });
//
// Under the host a command gets one text, typed after its name; it fills the arguments in
// order, one word each (words are separated by spaces, tabs and line feeds), the last argument
// taking the rest of the text as it stands from its first word on. So "/review src/a.cpp error
// handling" gives path "src/a.cpp" and focus "error handling". A required argument left
// without a word is answered with the command's error, naming it (see PromptArgsFromText).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kivext/result.hpp>
#include <kivext/types.hpp>

namespace kivext {

// One named argument of a command: in MCP, one of its prompt's "arguments".
struct PromptArgument {
  std::string Name = {};
  std::string Description = {};  // empty: not sent
  bool Required = false;         // a prompts/get without it is refused (-32602), naming it

  bool operator==(const PromptArgument&) const = default;
};

// The arguments a command's handler receives, by name. An MCP client's arguments that the
// command does not declare are ignored, as MCP servers do (clients may send what they
// completed for other prompts); a value that is no string is refused before the handler runs.
class PromptArgs {
 public:
  PromptArgs() = default;
  // The arguments given, as (name, value); of a name given twice the later stands.
  explicit PromptArgs(std::vector<std::pair<std::string, std::string>> values)
      : values_(std::move(values)) {}

  // Returns the value of argument name; empty when it was not given.
  const std::string& Get(std::string_view name) const noexcept;
  // Returns whether argument name was given (an empty value counts as given).
  bool Has(std::string_view name) const noexcept;
  // The arguments given, in the order they came.
  const std::vector<std::pair<std::string, std::string>>& All() const noexcept { return values_; }

  bool operator==(const PromptArgs&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// A command handler that takes its declared arguments by name.
using PromptHandler = std::function<Response(const PromptArgs& args)>;

// Returns the arguments that text, typed after the command under the host, gives the
// declared arguments (see the rule at the top), or the error naming the first required
// argument without a word: `missing required argument "NAME"`.
Result<PromptArgs> PromptArgsFromText(const std::vector<PromptArgument>& declared,
                                      std::string_view text);

// Returns the error for required argument name, as the host's command error and MCP's
// -32602 both say it.
inline std::string MissingArgumentMessage(std::string_view name) {
  std::string out = "missing required argument \"";
  out += name;
  out += '"';
  return out;
}

}  // namespace kivext
