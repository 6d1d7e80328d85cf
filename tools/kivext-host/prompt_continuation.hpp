// JSON typed over several lines at the prompt: the arguments of :tool, :tool!, :event and
// :intercept go on at the next line while a brace, a bracket or a string is left open, and
// the lines become one line, sent as one call and kept as one history entry.
#pragma once

#include <string>
#include <string_view>

#include "json_extent.hpp"

namespace kivext_host {

// Returns how the JSON of line stands at its end. Only lines of the verbs above continue;
// any other line is complete as it stands.
JsonOpen OpenJsonAt(std::string_view line);

// Returns line with next after it, as one line: a space between them, or, inside an open
// string, the line break as "\n" in it, so the string holds what was typed.
std::string ContinuePromptLine(std::string_view line, std::string_view next);

}  // namespace kivext_host
