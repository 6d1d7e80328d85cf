// Takes the input as the bytes of todos.json and loads it the way a handler does. A load either
// fails with a text, after which no save may replace the file, or succeeds with what the
// decoder alone makes of the bytes; a save of what loaded then holds exactly the written form
// of the list, and a fresh load of that file gives the same items and cursor.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "app.hpp"
#include "store.hpp"
#include "store_file.hpp"
#include "todo_fuzz_support.hpp"

namespace {

using fuzzsupport::check;
using fuzzsupport::fail;

struct Loaded {
  kivext::Status status;
  todo::store st;
};

// Loads the host's directory into a fresh app, as the first handler call of a process does.
Loaded loadFresh(kivext::Extension& ext) {
  todo::app a(ext);
  Loaded out{todo::ensureLoaded(a), {}};
  std::lock_guard<std::mutex> lock(a.mu);
  out.st = a.st;
  return out;
}

std::string show(const todo::store& st) {
  return todo::encodeStore(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const std::string dir = fuzzsupport::processScratch() + "/store";
  static fuzzsupport::LiveExtension& live = fuzzsupport::liveExtension(dir);
  static const std::string path = todo::todosPath(dir);
  kivext::Extension& ext = live.ext->handle();

  static const bool made = std::filesystem::create_directories(dir);
  static_cast<void>(made);
  fuzzsupport::writeFile(path, bytes);

  auto decoded = todo::decodeStore(bytes);
  todo::app a(ext);
  const kivext::Status load = todo::ensureLoaded(a);
  std::lock_guard<std::mutex> lock(a.mu);
  if (!load.ok()) {
    check(!load.error().message.empty(), "a failed load has no text");
    check(!decoded.ok(), "the load failed on bytes that decode", load.error().message);
    check(!todo::saveLocked(a).ok(), "a save went ahead after a failed load");
    std::string after;
    check(fuzzsupport::readFile(path, after) && after == bytes, "a failed load's file was changed",
          after);
    return 0;
  }
  if (!decoded.ok())
    fail("the load succeeded on bytes that do not decode", decoded.error().message);
  todo::app expected(ext);  // what the decoder alone gives, clamped as a load clamps
  expected.st = std::move(*decoded);
  todo::clampLocked(expected);
  check(a.st == expected.st, "the load differs from the decoded bytes",
        show(a.st) + "\n" + show(expected.st));

  if (auto s = todo::saveLocked(a); !s.ok()) fail("saving what loaded failed", s.error().message);
  std::string saved;
  check(fuzzsupport::readFile(path, saved), "todos.json is gone after a save");
  check(saved == todo::encodeStore(a.st), "the file is not the written form of the list", saved);

  const Loaded again = loadFresh(ext);
  check(again.status.ok(), "the saved file does not load",
        again.status.ok() ? "" : again.status.error().message);
  check(again.st == a.st, "a save and a load changed the list", show(again.st) + "\n" + show(a.st));
  check(todo::encodeStore(again.st) == saved, "saving the loaded list again changes the file");
  return 0;
}
