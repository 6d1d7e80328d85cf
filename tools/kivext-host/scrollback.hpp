// The newest part of a list of text lines, wrapped to a width, seen from some rows above its
// end: what the message area and the frame log show, and how far they can be scrolled back.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kivext_host {

struct ScrollView {
  std::vector<std::string> rows;  // at most the rows asked for, oldest first
  std::size_t skipped = 0;        // the rows scrolled back, as far as there were rows
  bool older = false;             // rows come before the first one shown
};

// Returns the rows that fill a view of the given height when the newest skip wrapped rows
// are scrolled out below it. Lines are made safe to draw and wrapped to cols. A skip larger
// than the rows there are stops at the oldest row. Only the lines that reach the view are
// wrapped, so showing the newest rows costs no more than they do.
ScrollView ViewFromEnd(const std::deque<std::string>& lines, std::size_t height, std::size_t cols,
                       std::size_t skip);

// Returns the rows line takes in such a view: a view scrolled back grows its skip by this
// for each line added, so what the reader is looking at stays in place.
std::size_t WrappedRows(std::string_view line, std::size_t cols);

}  // namespace kivext_host
