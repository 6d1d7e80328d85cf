/*
 * Checks the column arithmetic of text_width with tables of cases. Each suite has a row struct
 * whose name labels the row, a PrintTo that prints that name, and one TEST_P body run for each
 * row. Besides the expected text, the clip, window and wrap bodies check that the result stays
 * within the width, so a new row gets that check too. The last two tests call their function
 * directly, without a table.
 */
#include "text_width.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext_host {
namespace {

// The name becomes part of the test's name, so it must be unique in its table and use letters,
// digits and underscores.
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

// panel_marks is four one-column marks and three spaces, 7 in all. cjk_extension_b ends on
// U+2FFFD, the last code point of its range, to show that range ends are included. In
// cut_off_sequence the first byte announces three bytes but two are there, so each is counted
// alone, giving 2.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayWidthTest,
    ::testing::Values(WidthCase{"empty", "", 0}, WidthCase{"ascii", "abc def", 7},
                      WidthCase{"panel_marks", "› ✓ □ ▌", 7},
                      WidthCase{"arrows", "↑/↓ navigate", 12}, WidthCase{"cjk", "日本語", 6},
                      WidthCase{"hangul", "한국", 4}, WidthCase{"fullwidth", "ＡＢ", 4},
                      WidthCase{"emoji", "☕🎉", 4},
                      WidthCase{"cjk_extension_b", "\U00020000\U0002A6DF\U0002FFFD", 6},
                      WidthCase{"combining_acute", "e\u0301", 1},
                      WidthCase{"zero_width_space", "a\u200Bb", 2},
                      WidthCase{"bidi_controls_drawn_as_a_column", "\u202a\u202e\u2066", 3},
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
  // Less than the width is allowed, because a wide character left out at the edge can leave a
  // column free.
  EXPECT_LE(DisplayWidth(got), c.width);
  // FitToWidth has to make up that free column, so here the width must match exactly.
  EXPECT_EQ(DisplayWidth(FitToWidth(c.text, c.width)), c.width);
}

// In wide_char_at_edge_left_out one of the 4 columns goes to the "…"; a and 日 fill the other 3. In
// wide_cut_to_one the single column left cannot hold 日, so the "…" stands alone, one column short
// of the width.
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

struct SanitizeCase {
  const char* name;
  std::string text;
  std::string want;
};

// GoogleTest finds this overload through the namespace of the row's type, so it has to stay beside
// the struct.
void PrintTo(const SanitizeCase& row, std::ostream* os) {
  *os << row.name;
}

class SanitizeTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTest, NothingDrawnCanReachTheTerminalAsControl) {
  EXPECT_EQ(Sanitize(GetParam().text), GetParam().want);
}

// The c1 rows are valid two-byte UTF-8, so each gives one U+FFFD rather than one per byte.
// nbsp_after_c1_kept and next_to_bidi_kept hold code points just outside the replaced ranges
// (U+00A0, U+2029, U+2065, U+206A) and guard against replacing too much.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeTest,
    ::testing::Values(SanitizeCase{"line_feed_and_tab", "a\nb\tc", "a␊b␉c"},
                      SanitizeCase{"esc", "\x1b[2J", "␛[2J"},
                      SanitizeCase{"del", "del\x7f", "del␡"},
                      SanitizeCase{"c1_csi_u009b", "c1\xc2\x9b", "c1\uFFFD"},
                      SanitizeCase{"c1_apc_u009f", "c1\xc2\x9f_", "c1\uFFFD_"},
                      SanitizeCase{"c1_first_u0080", "\xc2\x80", "\uFFFD"},
                      SanitizeCase{"nbsp_after_c1_kept", "\xc2\xa0", "\xc2\xa0"},
                      SanitizeCase{"invalid_byte", "bad\xff", "bad\uFFFD"},
                      SanitizeCase{"bidi_override_u202e", "file: \u202etxt.exe",
                                   "file: \uFFFDtxt.exe"},
                      SanitizeCase{"bidi_embeddings_u202a_to_u202d", "\u202a\u202b\u202c\u202dx",
                                   "\uFFFD\uFFFD\uFFFD\uFFFDx"},
                      SanitizeCase{"bidi_isolates_u2066_to_u2069", "\u2066a\u2067b\u2068c\u2069",
                                   "\uFFFDa\uFFFDb\uFFFDc\uFFFD"},
                      SanitizeCase{"next_to_bidi_kept", "\u2029\u206a\u2065", "\u2029\u206a\u2065"},
                      SanitizeCase{"text_kept", "› ✓ 日本", "› ✓ 日本"}),
    [](const auto& row) { return std::string(row.param.name); });

struct WindowCase {
  const char* name;
  std::string text;
  std::size_t width;
  std::size_t focus;  // a byte offset; text.size() is the place after the text
  std::string want;
  // The focus's column in want, counted from 0 with a leading "…" included.
  std::size_t column;
};

void PrintTo(const WindowCase& row, std::ostream* os) {
  *os << row.name;
}

class WindowAroundTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowAroundTest, ShowsTheFocusWithinTheWidth) {
  const auto& c = GetParam();
  const TextWindow got = WindowAround(c.text, c.width, c.focus);
  EXPECT_EQ(got.text, c.want);
  EXPECT_EQ(got.focusColumn, c.column);
  // With the focus after the text, the cursor's cell is not part of got.text, so one column is
  // added for it.
  EXPECT_LE(DisplayWidth(got.text) + (c.focus >= c.text.size() ? 1 : 0), c.width);
}

// In wide_characters the text takes 14 columns and the cursor one more. Behind the "…" 7 columns
// are left, so the window starts at column 15 - 7 = 8, which is キ, and the cursor lands at 1 + 14
// - 8 = 7. In wide_focus_not_split the focus is byte 5, where 本 starts, as a, b and 日 take 1, 1
// and 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowAroundTest,
    ::testing::Values(WindowCase{"fits", "abc", 10, 3, "abc", 3},
                      WindowCase{"fits_with_the_cursor_cell", "abcd", 5, 4, "abcd", 4},
                      WindowCase{"cursor_cell_past_the_edge", "abcde", 5, 5, "…cde", 4},
                      WindowCase{"focus_near_the_start", "abcdefghij", 5, 1, "abcd…", 1},
                      WindowCase{"focus_near_the_end", "abcdefghij", 5, 6, "…ghij", 1},
                      WindowCase{"focus_in_the_middle", "abcdefghij", 5, 4, "…cde…", 3},
                      WindowCase{"edit_cursor_at_the_end", "  " + std::string(100, 'x') + "▌", 20,
                                 102, "…" + std::string(18, 'x') + "▌", 19},
                      WindowCase{"wide_characters", "日本語テキスト", 8, 21, "…キスト", 7},
                      WindowCase{"wide_focus_not_split", "ab日本語", 5, 5, "…本語", 1}),
    [](const auto& row) { return std::string(row.param.name); });

struct WrapCase {
  const char* name;
  std::string text;
  std::size_t width;
  // A space at a break stays at the end of its row, so the rows joined together give the text
  // again.
  std::vector<std::string> want;
};

void PrintTo(const WrapCase& row, std::ostream* os) {
  *os << row.name;
}

class WrapWordsTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapWordsTest, KeepsWordsWhole) {
  const auto& c = GetParam();
  const auto rows = WrapWords(c.text, c.width);
  EXPECT_EQ(rows, c.want);
  // That trailing space counts towards the width as well.
  for (const auto& row : rows) EXPECT_LE(DisplayWidth(row), c.width) << row;
}

// In word_wider_than_a_row the d overflows "ab c", but the word cdefghij is wider than 4 columns,
// so the c is not carried down and the row breaks where it is full. In word_at_the_start_of_a_row
// the row is full right after its space, so nothing is carried either.
INSTANTIATE_TEST_SUITE_P(
    Table, WrapWordsTest,
    ::testing::Values(WrapCase{"fits", "a paste", 10, {"a paste"}},
                      WrapCase{"breaks_after_the_space", "a paste here", 8, {"a paste ", "here"}},
                      WrapCase{"word_wider_than_a_row", "ab cdefghij", 4, {"ab c", "defg", "hij"}},
                      WrapCase{"word_at_the_start_of_a_row", "ab cd", 3, {"ab ", "cd"}},
                      WrapCase{"wide_characters", "日本 語です", 6, {"日本 ", "語です"}},
                      WrapCase{"no_space", "abcdef", 4, {"abcd", "ef"}},
                      WrapCase{"empty", "", 4, {""}}),
    [](const auto& row) { return std::string(row.param.name); });

// Each form is turned down by a different check: C0 is no lead byte, E0 80 AF decodes to 0x2F,
// which is below the three-byte minimum, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is
// 0x110000, past the last code point.
TEST(DecodeNextTest, RejectsOverlongAndSurrogateForms) {
  for (std::string bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    std::size_t pos = 0;
    EXPECT_EQ(DecodeNext(bad, pos), kReplacementChar);
    EXPECT_EQ(pos, 1u) << "an invalid sequence is consumed one byte at a time";
  }
}

// 日 and ☕ are three bytes each, so dropping a single byte would leave a broken sequence; the empty
// text must stay empty.
TEST(DropLastCodePointTest, RemovesWholeCharacters) {
  EXPECT_EQ(DropLastCodePoint(""), "");
  EXPECT_EQ(DropLastCodePoint("ab"), "a");
  EXPECT_EQ(DropLastCodePoint("a日"), "a");
  EXPECT_EQ(DropLastCodePoint("☕"), "");
}

}  // namespace
}  // namespace kivext_host
