// The reply constructors handlers build their answers with.
#include <kivext/replies.hpp>

#include <utility>

namespace kivext {

// Fills default-built replies, so a field that a constructor does not set keeps its default. Texts
// are taken by value and moved on, for a tool error from TextErrorResult through TextResult to
// Text. The command replies set their action along with the text, so an empty text still leaves a
// reply of that kind.
ToolContent Text(std::string s) {
  ToolContent c;
  c.Type = "text";
  c.Text = std::move(s);
  return c;
}

ToolResult TextResult(std::string s) {
  ToolResult r;
  r.Content.push_back(Text(std::move(s)));
  return r;
}

ToolResult TextErrorResult(std::string s) {
  ToolResult r = TextResult(std::move(s));
  r.IsError = true;
  return r;
}

Response OpenPanel(std::string id, std::string title, std::vector<std::string> lines,
                   std::string footer) {
  Response r;
  r.Action = action::kOpenPanel;
  // Filled by position: two strings swapped here would still compile.
  r.OpenPanel = Panel{std::move(id), std::move(title), std::move(lines), std::move(footer)};
  return r;
}

Response Prompt(std::string text) {
  Response r;
  r.Action = action::kPrompt;
  r.Prompt = std::move(text);
  return r;
}

Response Insert(std::string text) {
  Response r;
  r.Action = action::kInsert;
  r.Insert = std::move(text);
  return r;
}

Response Display(std::string text) {
  Response r;
  r.Action = action::kDisplay;
  r.Display = std::move(text);
  return r;
}

Response Noop() {
  Response r;
  r.Action = action::kNoop;
  return r;
}

}  // namespace kivext
