/*
 * Checks ParseOptions with argument lists as a shell would split them: the fields it fills, the
 * defaults it leaves, and a table of command lines it must refuse. The size reader is not declared
 * in the header, so its cases go through --log-max. Error rows compare a piece of the message,
 * which leaves the rest of the wording free.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext_host {
namespace {

using Args = std::vector<std::string>;

// "--not-an-option" comes after "--", so it has to reach the extension untouched instead of
// failing as unknown.
TEST(ParseOptionsTest, ReadsEveryOptionInBothSpellings) {
  auto o = ParseOptions({"--data-dir", "/d", "--provider=p", "--model", "m", "--run=/todo x",
                         "--script", "s.txt", "--timeout", "250", "--quiet=50", "--frames", "--",
                         "ext", "--not-an-option", "arg"});
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->dataDir, "/d");
  EXPECT_EQ(o->provider, "p");
  EXPECT_EQ(o->model, "m");
  EXPECT_EQ(o->run, "/todo x");
  EXPECT_EQ(o->script, "s.txt");
  EXPECT_EQ(o->timeout.count(), 250);
  EXPECT_EQ(o->quiet.count(), 50);
  EXPECT_TRUE(o->frames);
  EXPECT_EQ(o->command, (Args{"ext", "--not-an-option", "arg"}));
}

TEST(ParseOptionsTest, HasPlainDefaults) {
  auto o = ParseOptions({"ext"});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->provider, "mock");
  EXPECT_EQ(o->model, "mock-model");
  EXPECT_EQ(o->timeout.count(), 5000);
  EXPECT_TRUE(o->dataDir.empty());
  EXPECT_EQ(o->command, Args{"ext"}) << "the extension may follow the options without --";
}

// One refused command line. The name ends up in the test's name, so it must be unique and made of
// letters, digits and underscores; error is a text the message has to contain.
struct BadArgsCase {
  const char* name;
  Args args;
  std::string error;
};

// Names the row in test output.
void PrintTo(const BadArgsCase& row, std::ostream* os) {
  *os << row.name;
}

class ParseOptionsErrorTest : public ::testing::TestWithParam<BadArgsCase> {};

TEST_P(ParseOptionsErrorTest, SaysWhatIsWrong) {
  auto o = ParseOptions(GetParam().args);
  // Stops here on success, as there would be no error to read on the next line.
  ASSERT_FALSE(o.ok());
  EXPECT_NE(o.error().message.find(GetParam().error), std::string::npos) << o.error().message;
}

// In log_max_overflows the digit loop stops after nineteen of the twenty nines, leaving "9G",
// which is no single unit letter. "64MB" fails the same way with "MB" left over, while 100 is well
// formed but below the minimum of 1024.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptionsErrorTest,
    ::testing::Values(
        BadArgsCase{"no_extension", {"--model", "m"}, "no extension given"},
        BadArgsCase{"nothing_after_dashes", {"--"}, "no extension given"},
        BadArgsCase{"missing_value", {"--model"}, "--model needs a value"},
        BadArgsCase{"unknown_option", {"--colour", "--", "x"}, "unknown option --colour"},
        BadArgsCase{"timeout_not_a_number", {"--timeout", "5s", "x"}, "milliseconds"},
        BadArgsCase{"timeout_zero", {"--timeout=0", "x"}, "milliseconds"},
        BadArgsCase{"log_max_not_a_size", {"--log-max", "64MB", "x"}, "--log-max wants a size"},
        BadArgsCase{"log_max_too_small", {"--log-max=100", "x"}, "1024 or more"},
        BadArgsCase{"log_max_overflows", {"--log-max=99999999999999999999G", "x"}, "wants a size"},
        BadArgsCase{"empty_data_dir", {"--data-dir=", "x"}, "--data-dir needs"},
        BadArgsCase{"flag_with_a_value", {"--frames=yes", "x"}, "--frames takes no value"},
        BadArgsCase{"run_without_slash",
                    {"--run", "todo", "x"},
                    "--run wants a command with its slash, as in --run /todo"}),
    [](const auto& row) { return std::string(row.param.name); });

// The unit is taken in either case: 2g is 2 * 1024^3 = 2147483648, one more than a 32-bit int
// holds, hence the ULL.
TEST(ParseOptionsTest, LogMaxTakesBytesOrAUnit) {
  EXPECT_EQ(ParseOptions({"x"})->logMax, 64u * 1024 * 1024);
  EXPECT_EQ(ParseOptions({"--log-max", "4096", "x"})->logMax, 4096u);
  EXPECT_EQ(ParseOptions({"--log-max=512K", "x"})->logMax, 512u * 1024);
  EXPECT_EQ(ParseOptions({"--log-max=2g", "x"})->logMax, 2ULL * 1024 * 1024 * 1024);
}

TEST(ParseOptionsTest, HelpAndVersionNeedNoExtension) {
  EXPECT_TRUE(ParseOptions({"--help"})->help);
  EXPECT_TRUE(ParseOptions({"--version"})->version);
}

}  // namespace
}  // namespace kivext_host
