/*
 * Checks wrapping, scroll limits, the cleaning of control characters and the steadiness of a
 * scrolled view, on lists small enough to follow by hand.
 */
#include "scrollback.hpp"

#include <gtest/gtest.h>

namespace kivext_host {
namespace {

std::deque<std::string> lines(std::initializer_list<const char*> l) {
  return std::deque<std::string>(l.begin(), l.end());
}

TEST(ViewFromEndTest, ShowsTheNewestRowsWrapped) {
  const auto v = ViewFromEnd(lines({"old", "abcdefgh", "new"}), 3, 4, 0);
  EXPECT_EQ(v.rows, (std::vector<std::string>{"abcd", "efgh", "new"}));
  EXPECT_EQ(v.skipped, 0u);
  // The three rows are filled before "old" is reached, which is what makes older true.
  EXPECT_TRUE(v.older);
}

TEST(ViewFromEndTest, ScrollsBackAndStopsAtTheOldestRow) {
  const auto all = lines({"one", "two", "three", "four"});
  auto v = ViewFromEnd(all, 2, 10, 1);
  EXPECT_EQ(v.rows, (std::vector<std::string>{"two", "three"}));
  v = ViewFromEnd(all, 2, 10, 99);
  EXPECT_EQ(v.rows, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(v.skipped, 2u);
  EXPECT_FALSE(v.older);
  v = ViewFromEnd(lines({"only"}), 5, 10, 3);
  EXPECT_EQ(v.rows, (std::vector<std::string>{"only"}));
  EXPECT_EQ(v.skipped, 0u) << "nothing to scroll when all rows fit";
}

TEST(ViewFromEndTest, MakesLinesSafeToDraw) {
  const auto v = ViewFromEnd(lines({"a\x1b[2Jb"}), 1, 20, 0);
  EXPECT_EQ(v.rows, (std::vector<std::string>{"a␛[2Jb"}));
}

TEST(ViewFromEndTest, AViewScrolledBackStaysPutWhenLinesAreAdded) {
  auto all = lines({"one", "two", "three", "four", "five"});
  std::size_t skip = 2;
  // At 4 columns "three" takes two rows, "thre" and "e", which fill the view once "five" and
  // "four" are skipped.
  const auto before = ViewFromEnd(all, 2, 4, skip);
  for (const char* added : {"a longer line", "x"}) {
    all.push_back(added);
    // Grown by the rows of the line just added; 1 per line would shift the view, as the longer one
    // wraps.
    skip += WrappedRows(all.back(), 4);
  }
  EXPECT_EQ(ViewFromEnd(all, 2, 4, skip).rows, before.rows);
}

}  // namespace
}  // namespace kivext_host
