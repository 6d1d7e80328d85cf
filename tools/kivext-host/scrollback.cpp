/*
 * Wraps lines from the newest back into a reversed list of rows, then moves the wanted slice out
 * oldest first.
 */
#include "scrollback.hpp"

#include <algorithm>

#include "text_width.hpp"

namespace kivext_host {

ScrollView ViewFromEnd(const std::deque<std::string>& lines, std::size_t height, std::size_t cols,
                       std::size_t skip) {
  ScrollView view;
  if (height == 0) return view;
  // Wrapped rows from the newest line back, newest row first, until the view is filled.
  std::vector<std::string> back;
  std::size_t i = lines.size();
  while (i > 0 && back.size() < skip + height) {
    --i;
    auto rows = WrapWords(Sanitize(lines[i]), std::max<std::size_t>(cols, 2));
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) back.push_back(std::move(*r));
  }
  // Keeps the view full: with 4 rows, height 2 and skip 99, skipped is 2 and end is 4, so the two
  // oldest rows show.
  view.skipped = back.size() > height ? std::min(skip, back.size() - height) : 0;
  const std::size_t end = std::min(back.size(), view.skipped + height);
  view.older = i > 0 || back.size() > end;
  for (std::size_t k = end; k > view.skipped; --k) view.rows.push_back(std::move(back[k - 1]));
  return view;
}

// Has to clean and wrap as ViewFromEnd does, or a skip grown by it would drift.
std::size_t WrappedRows(std::string_view line, std::size_t cols) {
  return WrapWords(Sanitize(line), std::max<std::size_t>(cols, 2)).size();
}

}  // namespace kivext_host
