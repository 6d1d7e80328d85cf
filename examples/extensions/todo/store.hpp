// The todo list and its persistence: the records of the list, the load of todos.json on first
// use from the directory the host names, the clamp that keeps the cursor on an item, and the
// save that writes the whole list back after every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kivext/result.hpp>

namespace todo {

struct app;

// One todo.
struct todoItem {
  std::string Text;
  bool Done = false;

  bool operator==(const todoItem&) const = default;
};

// The persisted state. Items is absent (written as null) after a load of an empty file, of
// null, or of a file without items, until an item is added; an empty list is written as [].
struct store {
  std::optional<std::vector<todoItem>> Items;
  std::int64_t Cursor = 0;

  bool operator==(const store&) const = default;

  std::size_t size() const noexcept { return Items ? Items->size() : 0; }
  // Returns the list, making an absent one present and empty first.
  std::vector<todoItem>& items() {
    if (!Items) Items.emplace();
    return *Items;
  }
};

// The text of the one item a first load writes when todos.json is missing.
inline constexpr const char* kStarterText = "Build something fun";

// Loads the list on first use: takes the app lock itself, so the caller must not hold it.
// Succeeds at once once a load has succeeded. After a failure (no directory from the host, a
// directory that cannot be made, a file that cannot be read or decoded, a starter file that
// cannot be written) the next call tries again from the host's directories.
kivext::Status ensureLoaded(app& a);

// Brings the cursor back onto an item (0 when there is none). The caller holds the app lock.
void clampLocked(app& a);

// Clamps the cursor and writes the whole store to todos.json, atomically and durably. Refuses
// when the store does not hold a successful load, so a file that exists but failed to read or
// decode is never replaced. whileFlushing is called once the file's bytes are written, before
// the wait for the disk (see kivext::WriteFileDurable); not at all when the save fails before. The
// caller holds the app lock.
kivext::Status saveLocked(app& a, const std::function<void()>& whileFlushing = nullptr);

// Returns the path of todos.json in dir: joined with one "/" and cleaned lexically.
std::string todosPath(const std::string& dir);

}  // namespace todo
