// What panel "todos-main" shows, computed afresh from the app record each time, and the
// command "todo" that opens it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <kivext/panel_lines.hpp>
#include <kivext/result.hpp>
#include <kivext/types.hpp>

#include "app.hpp"

namespace todo {

inline constexpr const char* kPanelID = "todos-main";

// Returns "Todos (<done>/<all> done)". The caller holds the app lock.
std::string title(const app& a);
// Returns the edit view in edit mode, else the empty view or one line per todo; never empty.
// The caller holds the app lock.
std::vector<std::string> renderLines(const app& a);
// Returns the edit footer in edit mode, else the browse footer. The caller holds the app lock.
std::string footer(const app& a);

// Sends a render of the panel; a render that cannot be sent is dropped. The caller holds the
// app lock, so renders leave in the order of the changes they show.
void rerenderLocked(app& a);
// Returns the render rerenderLocked would send, encoded and not sent, or the failure when its
// lines could pass maxBytes. The caller holds the app lock.
kivext::Result<kivext::PreparedRender> prepareRenderLocked(const app& a, std::size_t maxBytes);

// The handler of command "todo": loads the list and opens the panel on the current view,
// leaving the mode and the typed text as they are. The argument is ignored.
kivext::Response handleTodoCommand(app& a, const std::string& args);

}  // namespace todo
