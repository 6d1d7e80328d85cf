// What the guard judges: shell commands that do damage that cannot be undone, and secrets
// (API keys, access tokens) in text. Pure functions, no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <kivext/json/bind.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/result.hpp>

namespace guard {

// Returns why command must not run (e.g. "deletes the root or a home directory"), or nothing
// when none of the guard's rules matches it.
std::optional<std::string> DangerIn(std::string_view command);

// Returns text with every secret replaced by "[redacted]"; adds the number replaced to count.
std::string RedactSecrets(std::string_view text, int& count);

// Returns args with every secret inside its strings replaced, written compact, and adds the
// number replaced to count (args is returned compacted also when count stays the same). Fails
// when args is not one JSON value or is nested deeper than the guard looks.
kivext::Result<kivext::RawJSON> RedactArgs(const kivext::RawJSON& args, int& count);

// The arguments of the tool "guard_check", and the member the intercept looks for in every
// tool call's arguments: one table gives the tool's schema and reads both.
struct CommandArgs {
  std::string command;
};
inline constexpr auto kCommandFields =
    kivext::json::Fields(kivext::json::Field("command", &CommandArgs::command)
                             .Required()
                             .Describe("the shell command to check"));

// Returns the "command" of a tool call's arguments, read as a tool built on the SDK reads it
// (the key exactly or without regard to case, the later of two); nothing when args do not
// decode so (not an object, "command" not a string) or hold no command.
std::optional<std::string> CommandIn(const kivext::RawJSON& args);

}  // namespace guard
