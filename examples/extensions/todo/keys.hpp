// The key handler of panel "todos-main": browse mode moves the cursor and acts on the todo
// under it; edit mode collects a text for a new todo (panelMode::kAdd) or for the todo being
// edited (panelMode::kEdit). Every key that gets past the load is saved and re-rendered.
#pragma once

#include <string>

#include "app.hpp"

namespace todo {

// Handles one key of the panel. Takes the app lock itself; the caller holds no lock. The
// runtime delivers the keys of one panel one at a time, in arrival order, which the typed
// text relies on.
void handleKey(app& a, const std::string& key, const std::string& text);

// Handles one key in edit mode, then saves and re-renders. The caller holds the app lock and
// the panel is in edit mode.
void handleEditModeLocked(app& a, const std::string& key, const std::string& text);

}  // namespace todo
