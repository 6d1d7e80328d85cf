#include "app.hpp"

#include <kivext/raw_json.hpp>

#include "keys.hpp"
#include "tool.hpp"
#include "tool_actions.hpp"
#include "tool_args.hpp"
#include "view.hpp"

namespace todo {

void removeItemLocked(app& a, std::int64_t i) {
  auto& items = a.st.items();
  items.erase(items.begin() + i);
  if (a.editTarget == i) {
    a.editTarget = -1;
  } else if (a.editTarget > i) {
    --a.editTarget;
  }
}

namespace {

// What MCP clients are told of the tool; the host protocol has no place for it. One tool adds,
// edits and removes, so it is destructive, changes the list (not read-only), adds again when
// called again (not idempotent), and reaches nothing outside its own file (not open-world).
const kivext::ToolOptions kToolOptions{
    .Title = "Manage todos",
    .Annotations = {.ReadOnly = false,
                    .Destructive = true,
                    .Idempotent = false,
                    .OpenWorld = false},
};

}  // namespace

void registerHandlers(const std::shared_ptr<app>& a) {
  a->ext.Command("todo", "open a persistent todo panel",
                 [a](const std::string& args) { return handleTodoCommand(*a, args); });
  a->ext.Tool<toolArgs>(
      "todo_manage", toolDescription(), kToolOptions, kToolArgFields,
      [a](const kivext::Result<toolArgs>& args) { return handleTool(*a, args); },
      kivext::ArgsCheck::kOff);
  a->ext.OnPanelKey(
      kPanelID, [a](const std::string& key, const std::string& text) { handleKey(*a, key, text); });
  // For MCP clients only: the host protocol has no resources, so the host sees nothing of it.
  a->ext.Resource({kListUri, "todo-list", "Todo list",
                   "the todo list, as todo_manage's list action shows it", "text/plain"},
                  [a](const kivext::ResourceRead&) { return readListResource(*a); });
}

}  // namespace todo
