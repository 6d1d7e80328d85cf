// Parsing what the user writes: the lines of a script, and what is typed at the prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

namespace kivext_host {

enum class ActionKind {
  kCommand,    // command NAME [ARGS]          name, text = ARGS
  kTool,       // tool NAME [JSON]             name, json (default {}); called directly
  kCall,       // call NAME [JSON]             the same as the model's call: through the
               //                              tool_call intercept when the extension has one
  kTurn,       // turn TEXT                    text: the assistant's message
  kKey,        // key NAME [TEXT]              name, text
  kClose,      // close [PANEL]                name (empty: the current panel)
  kPanel,      // panel ID                     name
  kEvent,      // event [NAME] JSON-OBJECT     name (empty: in the object), json
  kIntercept,  // intercept [KIND] JSON-OBJECT kind in name (empty: in the object), json
  kRaw,        // raw LINE                     text
  kShutdown,   // shutdown
  kComment,    // # ...                        text = the whole line
};

struct ScriptAction {
  ActionKind kind = ActionKind::kComment;
  std::string name;
  std::string text;
  std::string json;

  bool operator==(const ScriptAction&) const = default;
};

// Returns the action of one script line; nothing for a blank line. A TEXT is the rest of the
// line after the blanks that follow NAME, or, when it starts with a double quote, one JSON
// string (so leading blanks can be typed). A trailing carriage return is ignored. Fails with
// a message saying what is wrong: an unknown action, a missing name, a key name the host
// never sends, JSON that is not one value (or, for event and intercept, not an object, one
// with a field the frame does not have, or without the event's name).
kivext::Result<std::optional<ScriptAction>> ParseScriptLine(std::string_view line);

enum class PromptKind {
  kEmpty,
  kCommand,     // name, text = the arguments
  kTool,        // name, text = the JSON arguments
  kToolDirect,  // :tool! NAME JSON: name, text
  kEvent,       // :event NAME [JSON]: name (empty: in the object), text = the JSON object
  kIntercept,   // :intercept KIND [JSON]: the same
  kTurn,        // :turn TEXT: text
  kHelp,
  kQuit,
  kRestart,
  kStats,    // :stats
  kFilter,   // :filter [WORDS]: text = the words
  kPending,  // :pending
};

struct PromptInput {
  PromptKind kind = PromptKind::kEmpty;
  std::string name;
  std::string text;  // the command's arguments, or the tool's JSON

  bool operator==(const PromptInput&) const = default;
};

// Parses what was typed at the prompt: "/NAME ARGS", ":tool NAME JSON", ":tool! NAME JSON",
// ":event NAME [JSON]", ":intercept KIND [JSON]", ":turn TEXT", ":help", ":quit" (or ":q"),
// ":restart", ":stats", ":filter [WORDS]", ":pending". The JSON of :event and :intercept is checked
// as a script's is. Fails on anything else, with a hint.
kivext::Result<PromptInput> ParsePromptLine(std::string_view line);

}  // namespace kivext_host
