#include "text_width.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext_host {
namespace {

struct WidthCase {
  const char* name;
  std::string text;
  std::size_t width;
};

// Names the row in test output.
void PrintTo(const WidthCase& row, std::ostream* os) {
  *os << row.name;
}

class DisplayWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidthTest, CountsColumns) {
  EXPECT_EQ(DisplayWidth(GetParam().text), GetParam().width) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayWidthTest,
    ::testing::Values(WidthCase{"empty", "", 0}, WidthCase{"ascii", "abc def", 7},
                      WidthCase{"panel_marks", "› ✓ □ ▌", 7},
                      WidthCase{"arrows", "↑/↓ navigate", 12}, WidthCase{"cjk", "日本語", 6},
                      WidthCase{"hangul", "한국", 4}, WidthCase{"fullwidth", "ＡＢ", 4},
                      WidthCase{"emoji", "☕🎉", 4}, WidthCase{"combining_acute", "e\u0301", 1},
                      WidthCase{"zero_width_space", "a\u200Bb", 2},
                      WidthCase{"invalid_bytes_one_column_each", "\xff\xfe", 2},
                      WidthCase{"cut_off_sequence", "\xe2\x9c", 2}),
    [](const auto& row) { return std::string(row.param.name); });

struct ClipCase {
  const char* name;
  std::string text;
  std::size_t width;
  std::string clipped;
};

// Names the row in test output.
void PrintTo(const ClipCase& row, std::ostream* os) {
  *os << row.name;
}

class ClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipTest, ClipsByColumnsWithEllipsis) {
  const auto& c = GetParam();
  const std::string got = ClipToWidth(c.text, c.width);
  EXPECT_EQ(got, c.clipped);
  EXPECT_LE(DisplayWidth(got), c.width);
  EXPECT_EQ(DisplayWidth(FitToWidth(c.text, c.width)), c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClipTest,
    ::testing::Values(ClipCase{"fits", "abc", 5, "abc"}, ClipCase{"exact", "abcde", 5, "abcde"},
                      ClipCase{"ascii_cut", "abcdefg", 5, "abcd…"},
                      ClipCase{"marks_cut", "› ✓ milk", 5, "› ✓ …"},
                      ClipCase{"wide_char_not_split", "ab日本", 5, "ab日…"},
                      ClipCase{"wide_char_at_edge_left_out", "a日本", 4, "a日…"},
                      ClipCase{"wide_fits_exactly", "日本", 4, "日本"},
                      ClipCase{"wide_cut_to_one", "日本語", 2, "…"},
                      ClipCase{"zero_width", "abc", 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SanitizeTest, ControlCharactersBecomePictures) {
  EXPECT_EQ(Sanitize("a\nb\tc"), "a␊b␉c");
  EXPECT_EQ(Sanitize("\x1b[2J"), "␛[2J");
  EXPECT_EQ(Sanitize("del\x7f"), "del␡");
  EXPECT_EQ(Sanitize("c1\xc2\x9b"), "c1\uFFFD");  // U+009B, the one-byte CSI
  EXPECT_EQ(Sanitize("bad\xff"), "bad\uFFFD");
  EXPECT_EQ(Sanitize("› ✓ 日本"), "› ✓ 日本");
}

TEST(DecodeNextTest, RejectsOverlongAndSurrogateForms) {
  for (std::string bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    std::size_t pos = 0;
    EXPECT_EQ(DecodeNext(bad, pos), kReplacementChar);
    EXPECT_EQ(pos, 1u) << "an invalid sequence is consumed one byte at a time";
  }
}

TEST(DropLastCodePointTest, RemovesWholeCharacters) {
  EXPECT_EQ(DropLastCodePoint(""), "");
  EXPECT_EQ(DropLastCodePoint("ab"), "a");
  EXPECT_EQ(DropLastCodePoint("a日"), "a");
  EXPECT_EQ(DropLastCodePoint("☕"), "");
}

}  // namespace
}  // namespace kivext_host
