// The actions of tool "todo_manage", tabled once: the table gives the schema's enum, the check
// of a call's action and the tool's description, so adding an action is a row here and its
// branch in the tool.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace todo {

enum class toolAction { kList, kAdd, kComplete, kEdit, kRemove };

struct toolActionRow {
  std::string_view name;  // as the model sends it in "action"
  toolAction action;
};

// In the order the schema's enum and the description name them.
inline constexpr std::array<toolActionRow, 5> kToolActions = {{
    {"list", toolAction::kList},
    {"add", toolAction::kAdd},
    {"complete", toolAction::kComplete},
    {"edit", toolAction::kEdit},
    {"remove", toolAction::kRemove},
}};

// The names alone, in the same order: the schema's enum.
inline constexpr auto kToolActionNames = [] {
  std::array<std::string_view, kToolActions.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kToolActions[i].name;
  return names;
}();

// Returns the row whose name is exactly name (no trimming, no case folding), or nullptr.
const toolActionRow* findToolAction(std::string_view name) noexcept;

// Returns the tool's description: "List, add, complete, edit, or remove todos by title."
std::string toolDescription();

}  // namespace todo
