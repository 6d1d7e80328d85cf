/*
 * Checks the exact text that FormatArgs, Format and AppendQuoted produce, for correct directives
 * and for misused ones. Nearly all cases are table rows: a suite supplies rows of format,
 * arguments and expected text, and one parameterized test compares the result of FormatArgs with
 * that text. Misuse is expected to show up as a marker inside the text, so its rows look like any
 * other. The two plain tests at the end cover the variadic call and appending to a string that
 * already holds text.
 */
#include <kivext/format.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivext {
namespace {

// The rows fill this aggregate by position, so reordering or inserting a field changes the meaning
// of every row below.
struct FormatCase {
  // Becomes part of the test's name, so it must be unique within its suite and hold only letters
  // and digits.
  const char* name;
  std::string format;
  // Text arguments are literals or the constants below, which last for the whole run, so a row
  // stays valid even if an argument merely refers to its text.
  std::vector<FormatArg> args;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Without it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kOwned = "owned";
const Error kErr{"disk full"};
const RawJSON kRaw{R"({"a":1})"};
const std::runtime_error kAbort("boom");

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

// Runs once for each row of each suite below; a new case needs only a new row.
TEST_P(FormatTable, FormatsWordForWord) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatArgs(c.format, c.args), c.want);
}

// In "%%%v" the first two signs make one literal percent and take no argument, so "x" is left for
// %v and the result is "%x". The integer limits catch a wrong signed path: the magnitude of the
// int64 minimum does not fit in int64, and the uint64 maximum read as signed would print -1. The
// cast gives the null pointer the type of a C string, the case being tested.
INSTANTIATE_TEST_SUITE_P(
    Verbs, FormatTable,
    ::testing::Values(FormatCase{"NoVerbs", "plain text", {}, "plain text"},
                      FormatCase{"Empty", "", {}, ""},
                      FormatCase{"ErrorWithV", "load todos: %v", {kErr}, "load todos: disk full"},
                      FormatCase{"ExceptionWithV", "panic: %v", {kAbort}, "panic: boom"},
                      FormatCase{"RawJsonWithV", "args %v", {kRaw}, R"(args {"a":1})"},
                      FormatCase{
                          "StringWithS", "no handler for /%s", {kOwned}, "no handler for /owned"},
                      FormatCase{"IntegerWithS", "%s", {7}, "7"},
                      FormatCase{"SignedWithD", "%d items", {-42}, "-42 items"},
                      FormatCase{"Int64MinWithD",
                                 "%d",
                                 {std::numeric_limits<std::int64_t>::min()},
                                 "-9223372036854775808"},
                      FormatCase{"Uint64MaxWithD",
                                 "%d",
                                 {std::numeric_limits<std::uint64_t>::max()},
                                 "18446744073709551615"},
                      FormatCase{"BoolWithV", "%v/%v", {true, false}, "true/false"},
                      FormatCase{"DoubleShortestRoundTrip", "%v", {0.1}, "0.1"},
                      FormatCase{"DoubleNeedsAllDigits", "%v", {1.0 / 3.0}, "0.3333333333333333"},
                      FormatCase{"DoubleWhole", "%v", {2.0}, "2"},
                      FormatCase{"PercentLiteral", "100%% done", {}, "100% done"},
                      FormatCase{"PercentLiteralUsesNoArgument", "%%%v", {"x"}, "%x"},
                      FormatCase{"SeveralInOrder", "%s=%d (%q)", {"k", 3, "v"}, R"(k=3 ("v"))"},
                      FormatCase{"NullCString", "%v", {static_cast<const char*>(nullptr)}, "<nil>"},
                      FormatCase{"AdjacentVerbs", "%v%v", {"a", "b"}, "ab"}),
    [](const auto& row) { return std::string(row.param.name); });

// The control-byte row passes a length of 4 because its text starts with a zero byte, where a
// plain C string would end. Bytes from 0x80 up pass unchanged, even 0xff, which is not valid
// UTF-8. Most expectations are raw literals, so their backslashes are characters of the output.
INSTANTIATE_TEST_SUITE_P(
    Quoting, FormatTable,
    ::testing::Values(
        FormatCase{"Plain", "unknown frame type %q", {"x"}, R"(unknown frame type "x")"},
        FormatCase{"EmptyString", "%q", {""}, R"("")"},
        FormatCase{"QuoteAndBackslash", "%q", {R"(a"b\c)"}, R"("a\"b\\c")"},
        FormatCase{"LineFeedTabReturn", "%q", {"a\nb\tc\rd"}, R"("a\nb\tc\rd")"},
        FormatCase{"OtherControlBytesAsHex",
                   "%q",
                   {std::string_view("\x00\x01\x1f\x7f", 4)},
                   R"("\x00\x01\x1f\x7f")"},
        FormatCase{"NonAsciiAsIs", "%q", {"caf\xc3\xa9 \xff"}, "\"caf\xc3\xa9 \xff\""},
        FormatCase{"ErrorMessage", "%q", {kErr}, R"("disk full")"}),
    [](const auto& row) { return std::string(row.param.name); });

// A bad verb still uses up its argument: in "%z %v" the marker takes "a", so %v gets "b".
// Arguments left over are listed together in one closing marker, each with its type.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, FormatTable,
    ::testing::Values(
        FormatCase{"StringWithD", "%d", {"x"}, "%!d(string=x)"},
        FormatCase{"BoolWithD", "%d", {true}, "%!d(bool=true)"},
        FormatCase{"DoubleWithD", "%d", {1.5}, "%!d(double=1.5)"},
        FormatCase{"IntegerWithQ", "%q", {5}, "%!q(int=5)"},
        FormatCase{"UnknownVerbUsesItsArgument", "%z %v", {"a", "b"}, "%!z(string=a) b"},
        FormatCase{"UnknownMultiByteVerbStaysWhole", "%\xc3\xa9", {"a"}, "%!\xc3\xa9(string=a)"},
        FormatCase{"Missing", "%v and %d", {"a"}, "a and %!d(MISSING)"},
        FormatCase{"MissingWithNoArguments", "%q", {}, "%!q(MISSING)"},
        FormatCase{"TrailingPercent", "50%", {}, "50%!(NOVERB)"},
        FormatCase{"Extra", "x", {"a"}, "x%!(EXTRA string=a)"},
        FormatCase{"SeveralExtra", "%v", {"a", 2, std::uint64_t{3}}, "a%!(EXTRA int=2, uint=3)"}),
    [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Numbers, FormatTable,
    ::testing::Values(
        FormatCase{"FixedWithPrecision", "%.1f", {1.25}, "1.2"},  // ties to even, as printf
        FormatCase{"FixedRoundsUp", "%.1f", {1.26}, "1.3"},
        FormatCase{"FixedDefaultsToSixDecimals", "%f", {3.5}, "3.500000"},
        FormatCase{"FixedNoDecimals", "%.0f", {2.5}, "2"},
        FormatCase{"FixedOfAnInteger", "%.2f", {3}, "3.00"},
        FormatCase{"FixedNegative", "%.3f", {-0.5}, "-0.500"},
        FormatCase{"FixedHuge", "%.0f", {1e20}, "100000000000000000000"},
        FormatCase{"FixedLargestDouble",
                   "%.0f",
                   {1.7976931348623157e308},
                   "17976931348623157081452742373170435679807056752584499659891747680315726078002"
                   "85387605895586327668781715404589535143824642343213268894641827684675467035375"
                   "16986049910576551282076245490090389328944075868508455133942304583236903222948"
                   "16580855933212334827479782620414472316873817718091929988125040402618412485836"
                   "8"},
        FormatCase{"Scientific", "%e", {12345.678}, "1.234568e+04"},
        FormatCase{"ScientificWithPrecision", "%.2e", {0.000123}, "1.23e-04"},
        FormatCase{"GeneralSmall", "%g", {0.0001}, "0.0001"},
        FormatCase{"GeneralLarge", "%g", {1e7}, "1e+07"},
        FormatCase{"GeneralDropsTrailingZeros", "%g", {2.5}, "2.5"},
        FormatCase{"GeneralSixDigits", "%g", {1.0 / 3.0}, "0.333333"},
        FormatCase{"GeneralPrecision", "%.3g", {3.14159}, "3.14"},
        FormatCase{"DoubleWithVAndPrecision", "%.2v", {3.14159}, "3.1"},
        FormatCase{"Infinity", "%f", {std::numeric_limits<double>::infinity()}, "inf"},
        FormatCase{"NotANumber", "%g", {std::numeric_limits<double>::quiet_NaN()}, "nan"},
        FormatCase{"HexOfInteger", "%x", {255}, "ff"}, FormatCase{"HexUpper", "%X", {255}, "FF"},
        FormatCase{"HexWithPrefix", "%#x", {255}, "0xff"},
        FormatCase{"HexNegative", "%x", {-255}, "-ff"},
        FormatCase{
            "HexOfInt64Min", "%x", {std::numeric_limits<std::int64_t>::min()}, "-8000000000000000"},
        FormatCase{"HexOfUint64Max",
                   "%x",
                   {std::numeric_limits<std::uint64_t>::max()},
                   "ffffffffffffffff"},
        FormatCase{"HexOfText",
                   "%x",
                   {std::string_view("\x00"
                                     "A\xff",
                                     3)},
                   "0041ff"},
        FormatCase{"HexZeroPaddedWithPrefix", "%#06x", {10}, "0x000a"}),
    [](const auto& row) { return std::string(row.param.name); });

// The brackets make padding visible. Zeros go between sign and digits, so -42 in width 5 is -0042,
// while infinity and text are padded with spaces. Width and precision count characters, not bytes:
// two two-byte letters in width 4 get two spaces. For %q the precision cuts the text first, then
// the quotes count towards the width.
INSTANTIATE_TEST_SUITE_P(
    WidthAndFlags, FormatTable,
    ::testing::Values(FormatCase{"WidthPadsOnTheLeft", "[%5d]", {42}, "[   42]"},
                      FormatCase{"MinusPadsOnTheRight", "[%-5d]", {42}, "[42   ]"},
                      FormatCase{"ZeroPadsAfterTheSign", "[%05d]", {-42}, "[-0042]"},
                      FormatCase{"MinusBeatsZero", "[%-05d]", {7}, "[7    ]"},
                      FormatCase{"PlusSign", "%+d %+d", {5, -5}, "+5 -5"},
                      FormatCase{"IntegerPrecisionIsLeastDigits", "[%6.3d]", {7}, "[   007]"},
                      FormatCase{"WidthNarrowerThanValue", "[%2d]", {12345}, "[12345]"},
                      FormatCase{"FloatWidthAndPrecision", "[%8.2f]", {3.14159}, "[    3.14]"},
                      FormatCase{"FloatZeroPadded", "[%08.2f]", {-3.14159}, "[-0003.14]"},
                      FormatCase{"FloatPlus", "%+.1f", {2.0}, "+2.0"},
                      FormatCase{"InfinityNotZeroPadded",
                                 "[%05f]",
                                 {-std::numeric_limits<double>::infinity()},
                                 "[ -inf]"},
                      FormatCase{"StringWidth", "[%6s]", {"ab"}, "[    ab]"},
                      FormatCase{"StringLeft", "[%-6s]|", {"ab"}, "[ab    ]|"},
                      FormatCase{"StringWidthCountsCharacters",
                                 "[%4s]",
                                 {"\xc3\xa9\xc3\xa9"},
                                 "[  \xc3\xa9\xc3\xa9]"},
                      FormatCase{"StringPrecisionCuts", "%.3s", {"abcdef"}, "abc"},
                      FormatCase{"StringPrecisionKeepsCharactersWhole",
                                 "%.2s",
                                 {"\xc3\xa9\xc3\xa9\xc3\xa9"},
                                 "\xc3\xa9\xc3\xa9"},
                      FormatCase{"StringZeroFlagPadsWithSpaces", "[%03s]", {"a"}, "[  a]"},
                      FormatCase{"QuotedWidth", "[%5q]", {"a"}, "[  \"a\"]"},
                      FormatCase{"QuotedPrecisionCutsBeforeQuoting", "%.2q", {"abc"}, "\"ab\""},
                      FormatCase{"ErrorWithWidth", "[%-6v]", {kErr}, "[disk full]"},
                      FormatCase{"BoolWidth", "[%6v]", {true}, "[  true]"},
                      FormatCase{"IntegerWithVAndWidth", "[%04v]", {9}, "[0009]"},
                      FormatCase{"DoubleWithVAndWidth", "[%6v]", {0.5}, "[   0.5]"},
                      FormatCase{"PercentWithFlagsIsStillAPercent", "%5%", {}, "%"}),
    [](const auto& row) { return std::string(row.param.name); });

// Markers leave out flags, width and precision, and show the value unrounded: "%.1k" prints 1.25.
// A width or precision over the limit leaves a marker, then the value is formatted as if it had
// not been given, so 1.0 gets the default six decimals. Width 1000 is still accepted, giving 999
// spaces and one digit.
INSTANTIATE_TEST_SUITE_P(
    DirectiveMistakes, FormatTable,
    ::testing::Values(
        FormatCase{"FloatOfAString", "%.1f", {"x"}, "%!f(string=x)"},
        FormatCase{"FloatOfABool", "%g", {true}, "%!g(bool=true)"},
        FormatCase{"HexOfADouble", "%x", {1.5}, "%!x(double=1.5)"},
        FormatCase{"UnknownVerbAfterWidth", "%5z", {"a"}, "%!z(string=a)"},
        FormatCase{"UnknownVerbAfterPrecision", "%.1k|%v", {1.25, "b"}, "%!k(double=1.25)|b"},
        FormatCase{"FlagsThenEndOfFormat", "50%-5", {}, "50%!(NOVERB)"},
        FormatCase{"PrecisionThenEndOfFormat", "%.", {}, "%!(NOVERB)"},
        FormatCase{"MissingAfterWidth", "%5d", {}, "%!d(MISSING)"},
        FormatCase{"WidthTooLarge", "[%99999999999999999999d]", {1}, "[%!(BADWIDTH)1]"},
        FormatCase{"PrecisionTooLarge", "%.1001f", {1.0}, "%!(BADPREC)1.000000"},
        FormatCase{"LargestAllowedWidth", "%1000d", {1}, std::string(999, ' ') + "1"}),
    [](const auto& row) { return std::string(row.param.name); });

// In the last case 12.345 becomes 12.3, four characters padded to five, hence the two spaces after
// "took".
TEST(Format, VariadicFrontEndMatchesTheTable) {
  EXPECT_EQ(Format("load todos: %v", Error{"x"}), "load todos: x");
  EXPECT_EQ(Format("no args"), "no args");
  EXPECT_EQ(Format("%d%%", std::int64_t{50}), "50%");
  EXPECT_EQ(Format("%.1f", 1.25), "1.2");
  EXPECT_EQ(Format("took %5.1f ms for %d items", 12.345, 7), "took  12.3 ms for 7 items");
}

// The text already in the string must survive, and the surrounding quotes come from AppendQuoted
// itself.
TEST(AppendQuoted, AppendsAfterExistingText) {
  std::string out = "name=";
  AppendQuoted(out, "a\"b");
  EXPECT_EQ(out, R"(name="a\"b")");
}

}  // namespace
}  // namespace kivext
