#include "store.hpp"

#include <kivext/data_dir.hpp>
#include <kivext/extension.hpp>

#include <kivext/durable_file.hpp>
#include <kivext/files.hpp>
#include "app.hpp"
#include "store_file.hpp"
#include "tool.hpp"

namespace todo {
namespace {

// Steps of the load that run once the path is known. A failure leaves `loaded` false, so the
// next handler call loads again; the file that failed is never written over meanwhile.
kivext::Status loadFileLocked(app& a) {
  auto content = kivext::ReadFileBounded(a.path);
  if (!content) return content.error();
  if (!*content) {
    a.st = store{};
    a.st.items().push_back(todoItem{kStarterText, false});
    a.loaded = true;  // the starter list stands for the missing file, so it may be saved
    if (auto s = saveLocked(a); !s) {
      a.loaded = false;
      a.st = store{};
      return s;
    }
    return {};
  }
  if ((*content)->empty()) {
    a.st = store{};
    a.loaded = true;
    return {};
  }
  auto decoded = decodeStore(**content);
  if (!decoded) return decoded.error();
  a.st = std::move(*decoded);
  clampLocked(a);
  a.loaded = true;
  return {};
}

}  // namespace

std::string todosPath(const std::string& dir) {
  return kivext::CleanPath(dir + "/todos.json");
}

kivext::Status ensureLoaded(app& a) {
  std::lock_guard<std::mutex> lock(a.mu);
  if (a.loaded) return {};
  // A retry after a failure starts again from the host's directories: the host may have sent
  // another handshake, and the user may have mended the file or its directory meanwhile.
  a.path.clear();
  kivext::Result<std::string> dir = kivext::DataDir(a.ext);
  if (!dir) return dir.error();
  a.path = todosPath(*dir);
  return loadFileLocked(a);
}

void clampLocked(app& a) {
  const auto n = static_cast<std::int64_t>(a.st.size());
  if (n == 0 || a.st.Cursor < 0) {
    a.st.Cursor = 0;
  } else if (a.st.Cursor >= n) {
    a.st.Cursor = n - 1;
  }
}

kivext::Status saveLocked(app& a, const std::function<void()>& whileFlushing) {
  clampLocked(a);
  if (!a.loaded || a.path.empty()) {
    return kivext::Error{"the todo list has not been loaded, so todos.json is left alone"};
  }
  kivext::Status saved = kivext::WriteFileDurable(
      a.path, [&a](const kivext::PieceWriter& write) { return encodeStore(a.st, write); },
      kivext::DurableWriteOptions{whileFlushing});
  // Every change of the list is saved, so its subscribers hear of each one here, whichever
  // handler made it (a cursor move, saved too, is told as well). Under the host: nothing.
  if (saved.ok()) a.ext.ResourceUpdated(kListUri);
  return saved;
}

}  // namespace todo
