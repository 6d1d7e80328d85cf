/*
 * Parses a line of a script or of the prompt into a value that says what to do, or into an error
 * that tells the user what is wrong; nothing is carried out here. Both parsers cut words off the
 * front of a string_view with nextWord and treat what remains as text or JSON. JSON is checked but
 * stored as it was written, not in compact form. Events and intercepts go through parseEventLike
 * from both sides, so the same field and naming rules hold for each.
 */
#include "user_input.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <span>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

namespace kivext_host {
namespace {

using kivext::Error;

// A carriage return does not count as a blank, which is why ParseScriptLine removes it before it
// splits anything.
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first word of s; s keeps what follows the blanks after it.
std::string_view nextWord(std::string_view& s) {
  // The caller's view is moved along: from "  add  x y" the word is "add" and s becomes "x y". If
  // s holds only blanks, the word and s both end up empty.
  s = trimLeft(s);
  std::size_t end = 0;
  while (end < s.size() && !isBlank(s[end])) ++end;
  const std::string_view word = s.substr(0, end);
  s = trimLeft(s.substr(end));
  return word;
}

// Text without a leading quote is taken literally, backslashes included. With one it is read as a
// JSON string, so "a\nb" holds a real line feed, and Finish refuses further text behind the
// closing quote.
kivext::Result<std::string> parseText(std::string_view rest) {
  if (!rest.starts_with('"')) return std::string(rest);
  kivext::json::Reader reader(rest);
  std::string out;
  if (auto st = reader.ReadString(out); !st) return Error{"bad quoted text: " + st.error().message};
  if (auto st = reader.Finish(); !st) return Error{"bad quoted text: " + st.error().message};
  return out;
}

kivext::Status checkJsonValue(std::string_view json) {
  // AppendCompact is run only for its status, as it has to read the whole value; the compacted
  // copy is dropped.
  std::string compact;
  if (auto st = kivext::json::AppendCompact(compact, json); !st) {
    return Error{"not one JSON value: " + st.error().message};
  }
  return {};
}

kivext::Status checkJsonObject(std::string_view json) {
  // Has to come before Peek, which tells only what kind of value the text starts with and not
  // whether the rest is well formed.
  if (auto st = checkJsonValue(json); !st) return st;
  kivext::json::Reader reader(json);
  auto kind = reader.Peek();
  if (!kind || *kind != kivext::json::Kind::kObject) return Error{"expected a JSON object"};
  return {};
}

// The fields of an "event" and an "event_intercept" frame that a script may give; the host
// sets "type" (and an intercept's "id") itself.
constexpr std::string_view kEventFields[] = {"event",   "step",      "stop",      "error",
                                             "tool_id", "tool_name", "tool_args", "text"};
constexpr std::string_view kInterceptFields[] = {"event",     "tool_id", "tool_name",
                                                 "tool_args", "step",    "text"};
// Not allowed from a script either; the list exists so that checkFields can give these keys a
// clearer error than "unknown field".
constexpr std::string_view kHostFields[] = {"type", "id"};

std::string listed(std::span<const std::string_view> names) {
  std::string out;
  for (auto n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

// Checks the keys of the JSON object json (matched as the frame decoder matches them) against
// known; returns whether one of them is "event".
kivext::Result<bool> checkFields(std::string_view json, std::span<const std::string_view> known) {
  kivext::json::Reader reader(json);
  if (auto st = reader.BeginObject(); !st) return st.error();
  bool hasEvent = false;
  std::string key;
  for (;;) {
    auto more = reader.NextKey(key);
    if (!more) return more.error();
    if (!*more) break;
    const int at = kivext::json::MatchField(key, known);
    if (at < 0) {
      if (kivext::json::MatchField(key, kHostFields) >= 0) {
        return Error{"field \"" + key + "\" is the host's to set"};
      }
      return Error{"unknown field \"" + key + "\" (known: " + listed(known) + ")"};
    }
    // Compares the matched entry of known rather than key, so the test follows whatever spelling
    // MatchField accepts.
    hasEvent = hasEvent || known[static_cast<std::size_t>(at)] == "event";
    // The reader must be moved past the value before it can give the next key. The value's type is
    // not checked here.
    if (auto st = reader.Skip(); !st) return st.error();
  }
  return hasEvent;
}

// The key names the host sends from a terminal; a script that names another one most likely
// mistyped it.
constexpr std::string_view kKeyNames[] = {"up",     "down",  "left",      "right", "home", "end",
                                          "delete", "enter", "backspace", "esc",   "rune"};

// An event or intercept as "NAME [JSON-OBJECT]" or as "JSON-OBJECT" holding the name: the
// object's fields are checked, and the name must be given exactly once.
kivext::Status parseEventLike(std::string_view verb, std::string_view rest, ScriptAction& a) {
  // Keeps the full text, because nextWord below cuts the first word off rest and the object form
  // may need it back.
  const std::string_view line = rest;
  const bool isEvent = verb == "event" || verb == ":event";
  rest = trimRight(rest);
  // A name is a word; anything that starts like a JSON value is the object form.
  const bool named =
      !rest.empty() && (std::isalpha(static_cast<unsigned char>(rest[0])) != 0 || rest[0] == '_');
  const std::string_view word = named ? nextWord(rest) : std::string_view();
  // These three words look like names but are JSON values. They take the object form, where
  // checkJsonObject refuses them, so no event can be given such a name in front of the object.
  if (named && word != "true" && word != "false" && word != "null") {
    a.name = std::string(word);
    // A name alone gets an empty object, so both forms pass through the same checks below.
    a.json = rest.empty() ? "{}" : std::string(rest);
  } else {
    a.json = std::string(named ? trimRight(line) : rest);
  }
  if (auto st = checkJsonObject(a.json); !st)
    return Error{std::string(verb) + ": " + st.error().message};
  auto hasEvent =
      checkFields(a.json, isEvent ? std::span<const std::string_view>(kEventFields)
                                  : std::span<const std::string_view>(kInterceptFields));
  if (!hasEvent) return Error{std::string(verb) + ": " + hasEvent.error().message};
  // With no name in front, {} is refused and {"event":"x"} passes; the next test refuses x
  // {"event":"y"}, which names the event twice.
  if (a.name.empty() && !*hasEvent) {
    return Error{std::string(verb) + ": no event named; write " + std::string(verb) +
                 " NAME {...}, or give \"event\" in the object"};
  }
  if (!a.name.empty() && *hasEvent) {
    return Error{std::string(verb) + ": the event is named twice, before the object and in it"};
  }
  return {};
}

}  // namespace

// There are three outcomes: an error, an action, or an empty optional for a blank line, which the
// caller can pass over without treating it as a fault.
kivext::Result<std::optional<ScriptAction>> ParseScriptLine(std::string_view line) {
  // A script with CRLF line ends that is split at line feeds leaves this character behind. It
  // would stick to the last word, and "shutdown\r" would be an unknown action.
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view rest = trimLeft(line);
  if (trimRight(rest).empty()) return std::optional<ScriptAction>{};
  if (rest.starts_with('#')) {
    // Takes line and not rest, so a comment keeps its indentation and its # sign.
    return std::optional<ScriptAction>{
        ScriptAction{ActionKind::kComment, {}, std::string(line), {}}};
  }

  // This also moves rest behind the verb. The branches below go on from there, and needName takes
  // one more word off, so it must run before a branch reads rest as text or JSON.
  const std::string verb(nextWord(rest));
  ScriptAction a;
  auto needName = [&](std::string_view what) -> kivext::Status {
    a.name = std::string(nextWord(rest));
    if (a.name.empty()) return Error{verb + ": " + std::string(what) + " is missing"};
    return {};
  };

  if (verb == "command") {
    a.kind = ActionKind::kCommand;
    if (auto st = needName("the command name"); !st) return st.error();
    if (a.name.starts_with('/')) a.name.erase(0, 1);
    // Blanks at the end stay part of the arguments here, while the tool and event branches trim
    // them.
    a.text = std::string(rest);
  } else if (verb == "tool" || verb == "call") {
    a.kind = verb == "tool" ? ActionKind::kTool : ActionKind::kCall;
    if (auto st = needName("the tool name"); !st) return st.error();
    // Arguments may be left out, which means an empty object. When given they can be any single
    // JSON value, as only checkJsonValue looks at them.
    a.json = rest.empty() ? "{}" : std::string(trimRight(rest));
    if (auto st = checkJsonValue(a.json); !st) return Error{"tool: " + st.error().message};
  } else if (verb == "key") {
    a.kind = ActionKind::kKey;
    if (auto st = needName("the key name"); !st) return st.error();
    if (std::find(std::begin(kKeyNames), std::end(kKeyNames), a.name) == std::end(kKeyNames)) {
      return Error{"key: unknown key \"" + a.name + "\" (the host sends " + listed(kKeyNames) +
                   ")"};
    }
    // The blanks before the text are already gone, so a space must be quoted: key rune " " gives
    // one space, while the same line without quotes gives an empty text.
    auto text = parseText(rest);
    if (!text) return Error{"key: " + text.error().message};
    a.text = std::move(*text);
  } else if (verb == "close") {
    a.kind = ActionKind::kClose;
    // needName is not used, so close may stand alone and then leaves the name empty.
    a.name = std::string(nextWord(rest));
  } else if (verb == "panel") {
    a.kind = ActionKind::kPanel;
    if (auto st = needName("the panel id"); !st) return st.error();
  } else if (verb == "event" || verb == "intercept") {
    a.kind = verb == "event" ? ActionKind::kEvent : ActionKind::kIntercept;
    if (auto st = parseEventLike(verb, rest, a); !st) return st.error();
  } else if (verb == "turn") {
    a.kind = ActionKind::kTurn;
    auto text = parseText(trimRight(rest));
    if (!text) return Error{"turn: " + text.error().message};
    a.text = std::move(*text);
    // Tested after parsing, so a quoted empty message, turn "", is refused as well as a missing
    // one.
    if (a.text.empty()) return Error{"turn: the assistant's message is missing"};
  } else if (verb == "raw") {
    a.kind = ActionKind::kRaw;
    // Stored without any JSON check, so a script can give a line that is not a valid frame.
    a.text = std::string(rest);
  } else if (verb == "shutdown") {
    a.kind = ActionKind::kShutdown;
  } else {
    return Error{"unknown action \"" + verb +
                 "\" (known: command, tool, key, close, panel, event, intercept, raw, shutdown)"};
  }
  // By now these branches have taken their words off rest, so anything left is surplus: panel p x
  // fails because of the x.
  if (a.kind == ActionKind::kPanel || a.kind == ActionKind::kClose ||
      a.kind == ActionKind::kShutdown) {
    if (!trimRight(rest).empty()) return Error{verb + ": unexpected text after it"};
  }
  return std::optional<ScriptAction>{std::move(a)};
}

// Blanks are trimmed at both ends, so unlike a script's command line a prompt command loses those
// after its arguments. An empty line is no error and gives a default PromptInput.
kivext::Result<PromptInput> ParsePromptLine(std::string_view line) {
  std::string_view rest = trimRight(trimLeft(line));
  if (rest.empty()) return PromptInput{};
  if (rest.starts_with('/')) {
    rest.remove_prefix(1);
    PromptInput in{PromptKind::kCommand, std::string(nextWord(rest)), std::string(rest)};
    if (in.name.empty()) return Error{"type a command name after /, e.g. /todo"};
    return in;
  }
  const std::string_view verb = nextWord(rest);
  // For this and the next four commands any text after the word is ignored.
  if (verb == ":help" || verb == ":h") return PromptInput{PromptKind::kHelp, {}, {}};
  if (verb == ":quit" || verb == ":q") return PromptInput{PromptKind::kQuit, {}, {}};
  if (verb == ":restart") return PromptInput{PromptKind::kRestart, {}, {}};
  if (verb == ":stats") return PromptInput{PromptKind::kStats, {}, {}};
  if (verb == ":pending") return PromptInput{PromptKind::kPending, {}, {}};
  if (verb == ":filter") return PromptInput{PromptKind::kFilter, {}, std::string(rest)};
  if (verb == ":tool" || verb == ":tool!") {
    PromptInput in{verb == ":tool" ? PromptKind::kTool : PromptKind::kToolDirect,
                   std::string(nextWord(rest)), std::string(rest)};
    if (in.name.empty()) {
      return Error{std::string(verb) + " needs a name and JSON arguments: " + std::string(verb) +
                   " NAME {...}"};
    }
    if (in.text.empty()) in.text = "{}";
    if (auto st = checkJsonValue(in.text); !st) {
      return Error{std::string(verb) + ": " + st.error().message};
    }
    return in;
  }
  if (verb == ":event" || verb == ":intercept") {
    ScriptAction a;
    // Caught here because parseEventLike would take the empty text for the object form and
    // complain about its JSON.
    if (rest.empty()) {
      return Error{std::string(verb) + " needs a name: " + std::string(verb) +
                   (verb == ":event" ? " NAME" : " KIND") + " [{...fields}]"};
    }
    if (auto st = parseEventLike(verb, rest, a); !st) return st.error();
    return PromptInput{verb == ":event" ? PromptKind::kEvent : PromptKind::kIntercept,
                       std::move(a.name), std::move(a.json)};
  }
  if (verb == ":turn") {
    if (rest.empty()) return Error{":turn needs the assistant's message: :turn TEXT"};
    // Not passed through parseText as a script's turn is, so quotes typed here stay part of the
    // message.
    return PromptInput{PromptKind::kTurn, {}, std::string(rest)};
  }
  if (!verb.starts_with(':') && !verb.starts_with('/')) {
    return Error{"unknown input; commands start with a slash (/" + std::string(verb) +
                 "), host commands with a colon (:help lists them)"};
  }
  return Error{
      "unknown input; type /NAME ARGS, :tool NAME JSON, :event NAME, :intercept KIND, "
      ":turn TEXT, :stats, :pending, :filter, :help or :quit"};
}

}  // namespace kivext_host
