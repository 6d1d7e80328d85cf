#include "tool_actions.hpp"

namespace todo {

const toolActionRow* findToolAction(std::string_view name) noexcept {
  for (const toolActionRow& row : kToolActions) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string toolDescription() {
  std::string out;
  for (std::size_t i = 0; i < kToolActions.size(); ++i) {
    if (i > 0) out += i + 1 == kToolActions.size() ? ", or " : ", ";
    out += kToolActions[i].name;
  }
  // Names are lower-case ASCII, so the sentence's capital is one byte.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  out += " todos by title.";
  return out;
}

}  // namespace todo
