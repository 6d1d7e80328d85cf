// Panel lines, encoded as they are added, and the render that sends them.
#include <kivext/extension.hpp>
#include <kivext/json/writer.hpp>
#include <kivext/panel_lines.hpp>

#include "send.hpp"

namespace kivext {

// A literal adds its two quotes and the comma before it to the text of a line.
constexpr std::size_t kPerLine = 3;

void PanelLines::Reserve(std::size_t lines, std::size_t bytes) {
  encoded_.reserve(bytes + kPerLine * lines);
}

void PanelLines::Add(std::string_view line) {
  if (count_ != 0) encoded_ += ',';
  json::AppendString(encoded_, line);
  ++count_;
}

void PanelLines::Add(std::initializer_list<std::string_view> pieces) {
  // Escaped whole rather than piece by piece: a byte sequence that is invalid on its own may
  // be valid across a join, and the frame must be the one the whole line would give.
  joined_.clear();
  for (std::string_view piece : pieces) joined_ += piece;
  Add(std::string_view(joined_));
}

void PanelLines::Clear() noexcept {
  encoded_.clear();
  count_ = 0;
}

Status Extension::renderPanelLines(const std::string& panelID, const std::string& title,
                                   const PanelLines& lines, const std::string& footer) {
  extproto::PanelRenderEncodedFromExt f;
  f.Type = extproto::kTypeOf<extproto::PanelRenderEncodedFromExt>;
  f.PanelID = panelID;
  f.Title = title;
  f.Lines = extproto::EncodedStrings{lines.encoded(), lines.size()};
  f.Footer = footer;
  return impl_->send(f);
}

}  // namespace kivext
