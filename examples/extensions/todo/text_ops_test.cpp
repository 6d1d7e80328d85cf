/*
 * Runs lowerCase, trimSpace and lastCharSize over tables of byte strings written as hex escapes,
 * so that valid, cut-off and forbidden sequences are spelled out exactly. The first two share a
 * row type but have a fixture each, which keeps their tables apart. A last test applies
 * lastCharSize again and again to one mixed text, checking that its answers add up to the whole
 * length.
 */
#include "text_ops.hpp"

#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace todo {
namespace {

struct TextCase {
  // Becomes part of the test's name through test::CaseName, so it must be unique within its table
  // and use only letters, digits and underscores.
  const char* name;
  std::string input;
  std::string want;
};

class LowerCase : public ::testing::TestWithParam<TextCase> {};

TEST_P(LowerCase, MapsCodePointByCodePoint) {
  EXPECT_EQ(lowerCase(GetParam().input), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LowerCase,
    ::testing::Values(
        TextCase{"ascii", "Buy MILK", "buy milk"}, TextCase{"empty", "", ""},
        TextCase{"latin1", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                    // ÉTÉ
        TextCase{"greek_sigma_is_never_final", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},  // ΣΣ
        TextCase{"kelvin_sign", "\xE2\x84\xAA", "k"},
        TextCase{"dotted_capital_i_one_code_point", "\xC4\xB0", "i"},  // simple mapping only
        TextCase{"capital_sharp_s", "\xE1\xBA\x9E", "\xC3\x9F"},
        TextCase{"deseret_four_bytes", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        TextCase{"long_s_has_no_lower_case", "\xC5\xBF", "\xC5\xBF"},
        TextCase{"invalid_bytes_kept",
                 "A\xFF"
                 "B\xC3",
                 "a\xFF"
                 "b\xC3"},
        TextCase{"surrogate_bytes_kept", "\xED\xA0\x80Z", "\xED\xA0\x80z"},
        TextCase{"overlong_kept", "\xC1\x81", "\xC1\x81"}),
    test::CaseName());

class TrimSpace : public ::testing::TestWithParam<TextCase> {};

TEST_P(TrimSpace, RemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(std::string(trimSpace(GetParam().input)), GetParam().want);
}

// The zero width space, U+200B, lies just past the range that ends at U+200A, so it stays. In
// cut_off_sequence_at_end the backward scan meets the byte 80 first, which decodes to nothing, so
// the space before E2 is never reached.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimSpace,
    ::testing::Values(
        TextCase{"none", "a b", "a b"}, TextCase{"empty", "", ""},
        TextCase{"only_spaces", " \t\n\v\f\r ", ""}, TextCase{"inner_kept", "  a  b  ", "a  b"},
        TextCase{"next_line_and_nbsp", "\xC2\x85\xC2\xA0x\xC2\xA0", "x"},
        TextCase{"ogham_space", "\xE1\x9A\x80x", "x"},
        TextCase{"en_quad_to_hair_space", "\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\x85", "x"},
        TextCase{"line_and_paragraph_separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        TextCase{"narrow_nbsp_math_space_ideographic", "\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80",
                 "x"},
        TextCase{"zero_width_space_is_not_white_space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        TextCase{"byte_order_mark_is_not_white_space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        TextCase{"invalid_byte_stops_trim", " \xFF ", "\xFF"},
        TextCase{"cut_off_sequence_at_end", "x \xE2\x80", "x \xE2\x80"}),
    test::CaseName());

struct LastCharCase {
  const char* name;
  std::string input;
  std::size_t want;
};

class LastChar : public ::testing::TestWithParam<LastCharCase> {};

TEST_P(LastChar, IsTheLastCodePointOrOneInvalidByte) {
  EXPECT_EQ(lastCharSize(GetParam().input), GetParam().want);
}

// Rows of invalid endings expect 1 however many bytes the broken sequence has: "a", E2, 82 loses
// only the 82, and a second call would then take the E2.
INSTANTIATE_TEST_SUITE_P(Table, LastChar,
                         ::testing::Values(LastCharCase{"empty", "", 0},
                                           LastCharCase{"ascii", "ab", 1},
                                           LastCharCase{"two_bytes", "a\xC3\xA9", 2},
                                           LastCharCase{"three_bytes", "\xE2\x80\xA8", 3},
                                           LastCharCase{"four_bytes", "a\xF0\x9F\x98\x80", 4},
                                           LastCharCase{"stray_continuation", "\xC3\xA9\xA9", 1},
                                           LastCharCase{"cut_off_sequence", "a\xE2\x82", 1},
                                           LastCharCase{"lone_lead_byte", "\xF0", 1},
                                           LastCharCase{"encoded_surrogate", "\xED\xA0\x80", 1},
                                           LastCharCase{"overlong", "\xE0\x80\xAF", 1}),
                         test::CaseName());

TEST(LastChar, RemovingRepeatedlyAlwaysEmptiesTheText) {
  std::string s = "a\xC3\xA9\xFF\xE2\x82\xF0\x9F\x98\x80\x80";
  int steps = 0;
  while (!s.empty()) {
    // A size of 0 here would loop for ever, and one above s.size() would wrap the subtraction. The
    // final 80 goes alone, because the four bytes before it already form a complete character.
    s.resize(s.size() - lastCharSize(s));
    ++steps;
  }
  // a, é, FF, E2, 82, 😀, 80: seven characters
  EXPECT_EQ(steps, 7);
}

}  // namespace
}  // namespace todo
