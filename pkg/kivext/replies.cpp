// The reply constructors handlers build their answers with.
#include <kivext/replies.hpp>

#include <utility>

namespace kivext {

// The text is taken by value and moved at each step, so TextErrorResult and TextResult pass it
// down to this block without copying it again.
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
  // Built on TextResult, so an error differs from a plain result only in its flag.
  ToolResult r = TextResult(std::move(s));
  r.IsError = true;
  return r;
}

Response OpenPanel(std::string id, std::string title, std::vector<std::string> lines,
                   std::string footer) {
  Response r;
  r.Action = "open_panel";
  // Filled by position: id, title and footer are all strings, so swapping two would still compile.
  r.OpenPanel = Panel{std::move(id), std::move(title), std::move(lines), std::move(footer)};
  return r;
}

}  // namespace kivext
