// Constructors with which handlers build their replies. No side effects, no locks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kivext/content_blocks.hpp>
#include <kivext/format.hpp>
#include <kivext/tool_text.hpp>
#include <kivext/types.hpp>
#include <kivext/wire_names.hpp>

namespace kivext {

// Each constructor sets the action and the one field that goes with it, so that what an
// action carries is written once, here.

// Returns a content block of type "text" holding s.
inline ToolContent Text(std::string s) {
  ToolContent c;
  c.Type = "text";
  c.Text = std::move(s);
  return c;
}

// Returns a tool result of one text block.
inline ToolResult TextResult(std::string s) {
  ToolResult r;
  r.Content.push_back(Text(std::move(s)));
  return r;
}

// Returns a tool result of one text block, marked as an error.
inline ToolResult TextErrorResult(std::string s) {
  ToolResult r = TextResult(std::move(s));
  r.IsError = true;
  return r;
}

// Returns a tool result of one text block whose text fill appends as the result is sent (see
// ToolResult::TextFill): the same frame as TextResult of that text.
ToolResult StreamedTextResult(std::function<void(ToolText& text)> fill);
// Returns r as the host receives it: its TextFill, if any, run into one more text block of
// Content (on a throw, the error result of a fill none of whose text went out). For tests and for
// code that keeps a result; the text is then held whole.
ToolResult WholeResult(ToolResult r);

// Returns a reply with action "open_panel" that opens the panel described.
inline Response OpenPanel(std::string id, std::string title, std::vector<std::string> lines,
                          std::string footer) {
  Response r;
  r.Action = action::kOpenPanel;
  r.OpenPanel = Panel{std::move(id), std::move(title), std::move(lines), std::move(footer)};
  return r;
}

// Returns a reply with action "prompt": the host submits text as the user's next prompt.
inline Response Prompt(std::string text) {
  Response r;
  r.Action = action::kPrompt;
  r.Prompt = std::move(text);
  return r;
}

// Returns a reply with action "insert": the host puts text into the user's input line.
inline Response Insert(std::string text) {
  Response r;
  r.Action = action::kInsert;
  r.Insert = std::move(text);
  return r;
}

// Returns a reply with action "display": the host shows text to the user.
inline Response Display(std::string text) {
  Response r;
  r.Action = action::kDisplay;
  r.Display = std::move(text);
  return r;
}

// Returns a reply with action "noop" and nothing else: the command did its work quietly.
inline Response Noop() {
  Response r;
  r.Action = action::kNoop;
  return r;
}

// Returns a reply with action "noop" whose error is the formatted text.
template <class... Args>
Response Errorf(std::string_view format, const Args&... args) {
  Response r;
  r.Action = action::kNoop;
  r.Error = Format(format, args...);
  return r;
}

}  // namespace kivext
