// The argument side of tool "todo_manage": its arguments' struct and the one table that both
// makes the schema registered with the tool and decodes a call's arguments.
#pragma once

#include <string>

#include <kivext/json/bind.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/result.hpp>

#include "tool_actions.hpp"

namespace todo {

// The arguments of one call.
struct toolArgs {
  std::string Action;
  std::string Title;
  std::string NewTitle;

  bool operator==(const toolArgs&) const = default;
};

// Decoding follows the reader's rules: keys matched exactly, else without regard to case;
// other keys ignored; null or a missing key leaves a field empty; null arguments leave all
// three empty. The schema says "action" is required and one of the actions, but the tool
// checks that itself with its own errors, so the tool is registered with checking off.
inline constexpr auto kToolArgFields = kivext::json::Fields(
    kivext::json::Field("action", &toolArgs::Action).Required().OneOf(kToolActionNames),
    kivext::json::Field("title", &toolArgs::Title),
    kivext::json::Field("new_title", &toolArgs::NewTitle));

// Returns the schema registered with the tool, made from kToolArgFields: its keys stand in
// ascending byte order.
const std::string& toolSchema();

// Decodes a call's arguments by kToolArgFields, as the registered tool does: an absent value,
// another type than object or null, or a field that is neither a string nor null is an error.
kivext::Result<toolArgs> decodeToolArgs(const kivext::RawJSON& args);

}  // namespace todo
