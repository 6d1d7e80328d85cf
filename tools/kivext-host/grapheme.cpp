#include "grapheme.hpp"

#include <utf8proc.h>

#include "text_width.hpp"

namespace kivext_host {
namespace {

// Calls visit with every cluster boundary after the start of text, in order, until it
// returns false. The segmentation keeps state across code points (emoji joiner sequences and
// flag pairs need it), so it always runs from the start of the text.
template <class Visit>
void forEachBoundary(std::string_view text, Visit visit) {
  utf8proc_int32_t state = 0;
  std::size_t pos = 0;
  if (text.empty()) return;
  auto prev = static_cast<utf8proc_int32_t>(DecodeNext(text, pos));
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = static_cast<utf8proc_int32_t>(DecodeNext(text, pos));
    if (utf8proc_grapheme_break_stateful(prev, c, &state)) {
      if (!visit(at)) return;
    }
    prev = c;
  }
  visit(text.size());
}

}  // namespace

std::size_t PreviousGraphemeStart(std::string_view text, std::size_t pos) {
  std::size_t start = 0;
  forEachBoundary(text, [&](std::size_t boundary) {
    if (boundary >= pos) return false;
    start = boundary;
    return true;
  });
  return start;
}

std::size_t NextGraphemeEnd(std::string_view text, std::size_t pos) {
  std::size_t end = text.size();
  forEachBoundary(text, [&](std::size_t boundary) {
    if (boundary <= pos) return true;
    end = boundary;
    return false;
  });
  return end;
}

}  // namespace kivext_host
