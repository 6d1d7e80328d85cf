// Constructors with which handlers build their replies. No side effects, no locks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/format.hpp>
#include <kivext/tool_text.hpp>
#include <kivext/types.hpp>
#include <kivext/wire_names.hpp>

namespace kivext {

// Returns a content block of type "text" holding s.
ToolContent Text(std::string s);
// Returns a tool result of one text block.
ToolResult TextResult(std::string s);
// Returns a tool result of one text block, marked as an error.
ToolResult TextErrorResult(std::string s);
// Returns a tool result of one text block whose text fill appends as the result is sent (see
// ToolResult::TextFill): the same frame as TextResult of that text.
ToolResult StreamedTextResult(std::function<void(ToolText& text)> fill);
// Returns r as the host receives it: its TextFill, if any, run into one more text block of
// Content (on a throw, the error result of a fill none of whose text went out). For tests and for
// code that keeps a result; the text is then held whole.
ToolResult WholeResult(ToolResult r);
// Returns a reply with action "open_panel" that opens the panel described.
Response OpenPanel(std::string id, std::string title, std::vector<std::string> lines,
                   std::string footer);

// Returns a reply with action "prompt": the host submits text as the user's next prompt.
Response Prompt(std::string text);
// Returns a reply with action "insert": the host puts text into the user's input line.
Response Insert(std::string text);
// Returns a reply with action "display": the host shows text to the user.
Response Display(std::string text);
// Returns a reply with action "noop" and nothing else: the command did its work quietly.
Response Noop();

// Returns a reply with action "noop" whose error is the formatted text.
template <class... Args>
Response Errorf(std::string_view format, const Args&... args) {
  Response r;
  r.Action = action::kNoop;
  r.Error = Format(format, args...);
  return r;
}

}  // namespace kivext
