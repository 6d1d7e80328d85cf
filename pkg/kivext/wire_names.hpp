// The names that travel inside frames: the panel keys a host sends, the notify levels, the
// actions of a command reply and the intercepts. Compare what a handler receives with these
// and pass them where a name is sent, so that a misspelt name fails to compile instead of
// never matching.
//
//   ext->OnPanelKey("guard-main", [](const std::string& key, const std::string& text) {
//     if (key == kivext::key::kUp) { ... }
//     if (key == kivext::key::kRune && text == "p") { ... }
//   });
//   ext->Notify(kivext::level::kWarning, "paused");
//
// Each is a character array, so it compares with a std::string and converts to one.
// A host may send key names and accept levels and actions beyond these: a handler should
// ignore a key it does not know. Event names are not here: they are the host's choice (see
// Event in <kivext/types.hpp>).
#pragma once

namespace kivext {

// The `key` of a "panel_key" frame.
namespace key {
inline constexpr char kUp[] = "up";
inline constexpr char kDown[] = "down";
inline constexpr char kLeft[] = "left";
inline constexpr char kRight[] = "right";
inline constexpr char kHome[] = "home";
inline constexpr char kEnd[] = "end";
inline constexpr char kDelete[] = "delete";  // the forward delete key
inline constexpr char kEnter[] = "enter";
inline constexpr char kBackspace[] = "backspace";
inline constexpr char kEsc[] = "esc";
// Typed text: the characters come in the frame's `text` (one character per frame from an
// interactive host; a script may send several at once).
inline constexpr char kRune[] = "rune";
}  // namespace key

// The `level` of a "notify" frame (Extension::Notify).
namespace level {
inline constexpr char kInfo[] = "info";
inline constexpr char kWarning[] = "warning";
inline constexpr char kError[] = "error";
}  // namespace level

// The `action` of a "command_response" frame (Response::Action). The reply constructors in
// <kivext/replies.hpp> set them; an empty action is sent as kNoop.
namespace action {
inline constexpr char kNoop[] = "noop";             // nothing to do (an error text may say why)
inline constexpr char kOpenPanel[] = "open_panel";  // open the panel in Response::OpenPanel
inline constexpr char kPrompt[] = "prompt";         // submit Response::Prompt as the user's prompt
inline constexpr char kInsert[] = "insert";         // put Response::Insert into the input line
inline constexpr char kDisplay[] = "display";       // show Response::Display to the user
}  // namespace action

// The intercepts a "subscribe" frame announces and an "event_intercept" frame names in its
// `event`. The runtime announces them itself for the intercept handlers registered.
namespace intercept {
inline constexpr char kToolCall[] = "tool_call";
inline constexpr char kTurnStart[] = "turn_start";
inline constexpr char kAssistantMessage[] = "assistant_message";
}  // namespace intercept

}  // namespace kivext
