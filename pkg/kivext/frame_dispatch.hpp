// The reader loop's handling of one host line: the two decodings, the lookups under the
// registry lock, and the action of each frame type. Private to the runtime.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <kivext/extension.hpp>

namespace kivext {

struct Extension::frameDispatch {
  enum class Next { kRead, kStop };

  // Handles one line on the reader loop and says whether to read the next one. `self` is
  // the handle as shared, copied into every task so that nothing a task touches dies first.
  static Next line(const std::shared_ptr<Extension>& self, std::string_view line);

 private:
  static void helloAck(Extension& ext, std::string_view line);
  static void commandInvoked(const std::shared_ptr<Extension>& self, std::string_view line);
  static void toolCall(const std::shared_ptr<Extension>& self, std::string_view line);
  static void event(Extension& ext, std::string_view line);
  static void eventIntercept(const std::shared_ptr<Extension>& self, std::string_view line);
  static void panelKey(const std::shared_ptr<Extension>& self, std::string_view line);
  static void panelClose(const std::shared_ptr<Extension>& self, std::string_view line);
  static void startPanelWork(Extension& ext, const std::string& panelID,
                             std::function<void()> work);
};

}  // namespace kivext
