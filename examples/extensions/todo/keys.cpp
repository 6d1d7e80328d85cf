#include "keys.hpp"

#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

#include <kivext/format.hpp>
#include <kivext/wire_names.hpp>

#include "text_ops.hpp"
#include "view.hpp"

namespace todo {
namespace {

// A render laid out during the save holds its whole frame in memory until the save is done:
// up to this much (a list of some 40,000 short todos). A longer one is streamed after the
// save, a piece at a time, as it is encoded.
constexpr std::size_t kRenderDuringSaveBytes = std::size_t{2} * 1024 * 1024;

void saveAndRenderLocked(app& a) {
  // The render is laid out while the disk writes the file, where the save would otherwise
  // only wait, and is sent after the save, and after the notice of a failed save, as a render
  // made afterwards would be. A save that fails before its bytes are written lays none out.
  clampLocked(a);
  std::optional<kivext::Result<kivext::PreparedRender>> prepared;
  std::exception_ptr thrown;
  const auto layOut = [&a, &prepared, &thrown] {
    try {
      prepared.emplace(prepareRenderLocked(a, kRenderDuringSaveBytes));
    } catch (...) {
      thrown = std::current_exception();  // the save goes on; the handler aborts after it
    }
  };
  if (auto s = saveLocked(a, layOut); !s)
    a.ext.Notify(kivext::level::kError, kivext::Format("save todos: %v", s.error()));
  if (thrown) std::rethrow_exception(thrown);
  if (prepared && prepared->ok()) {
    static_cast<void>(a.ext.SendPreparedRender(std::move(**prepared)));
  } else {
    rerenderLocked(a);
  }
}

void leaveEditModeLocked(app& a) {
  a.mode = panelMode::kBrowse;
  a.edit.clear();
  a.editTarget = -1;
}

// The one-letter commands of browse mode, given as typed text lower-cased.
void browseLetterLocked(app& a, const std::string& letter) {
  const bool any = a.st.size() > 0;
  if (letter == "x") {
    if (any) {
      todoItem& item = a.st.items()[static_cast<std::size_t>(a.st.Cursor)];
      item.Done = !item.Done;
    }
  } else if (letter == "d") {
    if (any) removeItemLocked(a, a.st.Cursor);
  } else if (letter == "a") {
    a.mode = panelMode::kAdd;
    a.edit.clear();
    a.editTarget = -1;
  } else if (letter == "e") {
    if (any) {
      a.mode = panelMode::kEdit;
      a.edit = a.st.items()[static_cast<std::size_t>(a.st.Cursor)].Text;
      a.editTarget = a.st.Cursor;
    }
  }
  // "r" and everything else: nothing; the render that follows every key refreshes the panel.
}

void enterLocked(app& a) {
  const std::string_view trimmed = trimSpace(a.edit);
  if (!trimmed.empty()) {
    if (a.mode == panelMode::kAdd) {
      auto& items = a.st.items();
      items.push_back(todoItem{std::string(trimmed), false});
      a.st.Cursor = static_cast<std::int64_t>(items.size()) - 1;
    } else if (a.editTarget >= 0 && a.editTarget < static_cast<std::int64_t>(a.st.size())) {
      // The todo being edited, wherever the tool has moved it; the cursor stays put.
      a.st.items()[static_cast<std::size_t>(a.editTarget)].Text = std::string(trimmed);
    }
  }
  leaveEditModeLocked(a);
}

}  // namespace

void handleKey(app& a, const std::string& key, const std::string& text) {
  if (auto s = ensureLoaded(a); !s) {
    a.ext.Notify(kivext::level::kError, kivext::Format("todo: %v", s.error()));
    return;
  }
  std::lock_guard<std::mutex> lock(a.mu);
  if (inEditModeLocked(a)) {
    handleEditModeLocked(a, key, text);
    return;
  }
  if (key == kivext::key::kUp) {
    --a.st.Cursor;
  } else if (key == kivext::key::kDown) {
    ++a.st.Cursor;
  } else if (key == kivext::key::kRune) {
    browseLetterLocked(a, lowerCase(text));
  }
  clampLocked(a);
  saveAndRenderLocked(a);
}

void handleEditModeLocked(app& a, const std::string& key, const std::string& text) {
  if (key == kivext::key::kEnter) {
    enterLocked(a);
  } else if (key == kivext::key::kBackspace) {
    a.edit.resize(a.edit.size() - lastCharSize(a.edit));
  } else if (key == kivext::key::kEsc) {
    leaveEditModeLocked(a);
  } else if (key == kivext::key::kRune) {
    a.edit += text;
  }
  saveAndRenderLocked(a);
}

}  // namespace todo
