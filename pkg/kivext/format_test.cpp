/*
 * Checks the formatter's exact output, mostly through tables of rows that each hold a format, its
 * arguments and the expected text. One parameterized test body runs every row, and three
 * instantiations supply the rows: verbs that succeed, quoting, and mistakes that must show in the
 * output. Two plain tests at the end cover what the tables bypass, the variadic template and
 * appending to a string that already has text.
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

// A row outlives the expression that builds it, and its `args` only view their text. String
// arguments must therefore be literals or namespace-scope constants; a temporary std::string would
// dangle by the time the test runs.
struct FormatCase {
  // Becomes the test's name suffix, so it must be unique within its instantiation and use only
  // characters GoogleTest accepts there.
  const char* name;
  std::string format;
  std::vector<FormatArg> args;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FormatCase's namespace;
// without it a failure would dump the row's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

// These four give the rows' views something lasting to point at, and each selects a different
// FormatArg constructor.
const std::string kOwned = "owned";
const Error kErr{"disk full"};
const RawJSON kRaw{R"({"a":1})"};
const std::runtime_error kAbort("boom");

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

// Calls FormatArgs directly because a row's argument count is known only at run time.
TEST_P(FormatTable, FormatsWordForWord) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatArgs(c.format, c.args), c.want);
}

// In "%%%v" the first two characters give a literal percent and use no argument, so %v still gets
// "x" and the result is "%x". The int64 minimum is here because its magnitude,
// 9223372036854775808, does not fit in an int64.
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

// The control-byte row passes its length, 4, because its first byte is NUL and a C string would
// end there, leaving empty text. The lone 0xff is not valid UTF-8 and must still come through
// unchanged.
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

// In "%z %v" the unknown verb uses up "a", so %v prints "b". The two-byte verb must be echoed
// whole, or its second byte would land in the output as stray text.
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

// The call without arguments takes a separate branch of the template, since an array of zero
// elements cannot be declared.
TEST(Format, VariadicFrontEndMatchesTheTable) {
  EXPECT_EQ(Format("load todos: %v", Error{"x"}), "load todos: x");
  EXPECT_EQ(Format("no args"), "no args");
  EXPECT_EQ(Format("%d%%", std::int64_t{50}), "50%");
}

TEST(AppendQuoted, AppendsAfterExistingText) {
  std::string out = "name=";
  AppendQuoted(out, "a\"b");
  EXPECT_EQ(out, R"(name="a\"b")");
}

}  // namespace
}  // namespace kivext
