// What the guard judges: shell commands that do damage that cannot be undone, and secrets
// (API keys, access tokens) in text. Pure functions, no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Returns the string member `key` of the JSON object args; nothing when args is no object or
// the member is absent or not a string.
std::optional<std::string> StringMember(const kivext::RawJSON& args, std::string_view key);

}  // namespace guard
