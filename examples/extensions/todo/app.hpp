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

// What the panel shows and what its keys do. Held in memory only: neither the frames nor
// todos.json carry it.
enum class panelMode {
  kBrowse,  // the list: keys move the cursor and act on the todo under it
  kAdd,     // edit mode: the text of a new todo is typed
  kEdit,    // edit mode: a new text for the todo at editTarget is typed
};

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
  panelMode mode = panelMode::kBrowse;
  std::string edit;  // the text typed so far in edit mode

  // Index of the todo that panelMode::kEdit writes to on "enter". The tool may add and remove
  // todos while the user types; this follows the todo being edited (it moves up when a todo
  // before it is removed) and becomes -1 when that todo itself is removed.
  std::int64_t editTarget = -1;
  // Whether st holds the result of a successful load. Only then may a save write the file.
  bool loaded = false;
};

// Returns whether the panel is in edit mode.
inline bool inEditModeLocked(const app& a) {
  return a.mode != panelMode::kBrowse;
}

// Removes the todo at index i (in range), keeping editTarget on the todo being edited.
void removeItemLocked(app& a, std::int64_t i);

// Registers, in this order, the command "todo", the tool "todo_manage", the key handler of
// panel "todos-main" and the resource todo://list on a->ext, each holding a.
void registerHandlers(const std::shared_ptr<app>& a);

}  // namespace todo
