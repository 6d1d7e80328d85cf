// The todo extension's one state record, shared by every handler, and the registrations that
// bind the handlers to it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <kivext/extension.hpp>

#include "store.hpp"

namespace todo {

// Exactly one per process, owned by the handlers registered on ext (registerHandlers), so it
// lives as long as any of them can run. ext is set once, before Run; every
// other field is read and written only under mu, the app lock. The app lock is always taken
// before the runtime's write lock (every send takes that one inside).
struct app {
  explicit app(kivext::Extension& handle) : ext(handle) {}
  app(const app&) = delete;
  app& operator=(const app&) = delete;

  kivext::Extension& ext;
  std::mutex mu;
  std::string path;  // full path of todos.json; empty until a load has found the directory
  store st;
  std::string mode;  // "" browse mode; "add" or "edit" while a text is typed (edit mode)
  std::string edit;  // the text typed so far in edit mode

  // Index of the todo that mode "edit" writes to on "enter". The tool may add and remove
  // todos while the user types; this follows the todo being edited (it moves up when a todo
  // before it is removed) and becomes -1 when that todo itself is removed.
  std::int64_t editTarget = -1;
  // Whether st holds the result of a successful load. Only then may a save write the file.
  bool loaded = false;
};

// Returns whether the panel is in edit mode.
inline bool inEditModeLocked(const app& a) {
  return a.mode == "add" || a.mode == "edit";
}

// Removes the todo at index i (in range), keeping editTarget on the todo being edited.
void removeItemLocked(app& a, std::int64_t i);

// Registers, in this order, the command "todo", the tool "todo_manage" and the key handler of
// panel "todos-main" on a->ext, each holding a.
void registerHandlers(const std::shared_ptr<app>& a);

}  // namespace todo
