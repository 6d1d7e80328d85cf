// guard: stands between the model and the user's machine. It blocks tool calls that would do
// irreversible damage, redacts secrets from tool arguments and assistant messages, holds
// model turns while paused, and shows what it did in a panel.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <kivext/kivext.hpp>

#include "policy.hpp"

namespace guard {

inline constexpr char kPanelID[] = "guard-main";

// The guard's state and its handlers. One per process, owned by the handlers registered on
// the handle (Register), so it lives as long as they can run. Every member below mu is guarded
// by it; a handler holds mu for all of its work, the frames it sends included (mu is always
// taken before the runtime's write lock).
class Guard {
 public:
  // Registers the command "guard", its panel, the tool "guard_check", the turn events and the
  // three intercepts on ext.
  static void Register(kivext::Extension& ext);

  void HostChanged(const kivext::HostInfo& host);
  kivext::Response Command(kivext::Extension& ext, const std::string& args);
  void Key(kivext::Extension& ext, const std::string& key, const std::string& text);
  void PanelClosed();
  kivext::ToolResult Check(const CommandArgs& args);
  void OnEvent(kivext::Extension& ext, const kivext::Event& ev);
  kivext::ToolCallDecision ToolCall(kivext::Extension& ext, const std::string& tool,
                                    const kivext::RawJSON& args);
  kivext::TurnStartDecision TurnStart(kivext::Extension& ext, std::int64_t step);
  kivext::AssistantMessageDecision Message(kivext::Extension& ext, const std::string& text);

 private:
  // The panel as it stands; expects mu held.
  kivext::Panel viewLocked() const;
  // Re-renders the panel when it is open; expects mu held.
  void rerenderLocked(kivext::Extension& ext);
  // Adds an entry to the log shown in the panel; expects mu held.
  void recordLocked(std::string entry);
  void setPausedLocked(kivext::Extension& ext, bool paused);

  std::mutex mu;
  bool paused = false;
  bool panelOpen = false;
  std::deque<std::string> log;  // newest first, at most kLogMax entries
  std::size_t scroll = 0;       // the first log entry shown
  int blocked = 0, rewritten = 0, redacted = 0, turns = 0, held = 0;
  std::string lastStop;
  std::string title = "Guard";  // names the host's model once the host has said which
};

}  // namespace guard
