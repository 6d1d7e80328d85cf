/*
 * Checks the path rules of the data directory with tables of rows, one table and one parameterized
 * test for each function. The inputs that would come from the environment or the system are given
 * in the rows, so the results do not depend on the machine. An empty expected path marks a row
 * that must fail, and its message is then checked too.
 */
#include "default_data_dir.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext::mcp {
namespace {

// input and safe are std::string, not const char*, so that a row can hold a NUL byte.
struct NameCase {
  const char* name;
  std::string input;
  std::string safe;
};

// Names the row in test output.
void PrintTo(const NameCase& row, std::ostream* os) {
  *os << row.name;
}

class SanitizeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeNameTest, GivesOneSafeComponent) {
  EXPECT_EQ(SanitizeExtensionName(GetParam().input), GetParam().safe);
}

// Each byte is replaced on its own, so the two bytes of one non-ASCII letter give two underscores.
// That row's literal is split because "\xb6" followed by "d" would read as one longer hex escape,
// and the NUL row passes its length because the literal would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeNameTest,
    ::testing::Values(NameCase{"plain", "todo-panel", "todo-panel"},
                      NameCase{"dots_and_underscores", "my_ext.v2", "my_ext.v2"},
                      NameCase{"slash", "a/b", "a_b"},
                      NameCase{"parent_path", "../../etc", ".._.._etc"},
                      NameCase{"absolute", "/etc/passwd", "_etc_passwd"}, NameCase{"dot", ".", "_"},
                      NameCase{"dotdot", "..", "__"}, NameCase{"empty", "", "_"},
                      NameCase{"spaces", "my ext", "my_ext"},
                      NameCase{"non_ascii_bytes",
                               "t\xc3\xb6"
                               "do",
                               "t__do"},
                      NameCase{"nul_byte", std::string("a\0b", 3), "a_b"}),
    [](const auto& row) { return std::string(row.param.name); });

struct DirCase {
  const char* name;
  std::string extension, xdg, home;
  std::string dir;  // empty: an error
};

// Names the row in test output.
void PrintTo(const DirCase& row, std::ostream* os) {
  *os << row.name;
}

class DefaultDataDirTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(DefaultDataDirTest, ChoosesTheDirectory) {
  const auto& c = GetParam();
  // app is left to its default, which is why the expected paths contain "kivext-host".
  auto got = DefaultDataDir(c.extension, c.xdg, c.home);
  if (c.dir.empty()) {
    // ASSERT rather than EXPECT: the error is read next, and there is one only if the call failed.
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message.find("--data-dir"), std::string::npos);
  } else {
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, c.dir);
  }
}

// The name "../.." becomes ".._..", a single component, so the path stays below the app's
// directory. In the two failing rows neither xdg nor home starts with a slash.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultDataDirTest,
    ::testing::Values(
        DirCase{"xdg_set", "todo-panel", "/x/data", "/home/u", "/x/data/kivext-host/todo-panel"},
        DirCase{"xdg_trailing_slash", "t", "/x/data/", "/home/u", "/x/data/kivext-host/t"},
        DirCase{"xdg_unset", "todo-panel", "", "/home/u",
                "/home/u/.local/share/kivext-host/todo-panel"},
        DirCase{"xdg_relative_ignored", "t", "rel/data", "/home/u",
                "/home/u/.local/share/kivext-host/t"},
        DirCase{"root_home", "t", "", "/", "/.local/share/kivext-host/t"},
        DirCase{"name_escapes_nothing", "../..", "/x", "/h", "/x/kivext-host/.._.."},
        DirCase{"no_home", "t", "", "", ""}, DirCase{"relative_home", "t", "", "home", ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct AbsoluteCase {
  const char* name;
  std::string dir;
  // Held as a Result so that a row can stand for a working directory that cannot be had, without
  // removing a real one.
  kivext::Result<std::string> cwd;
  std::string absolute;  // empty: an error naming the directory
};

void PrintTo(const AbsoluteCase& row, std::ostream* os) {
  *os << row.name;
}

class AbsoluteDataDirTest : public ::testing::TestWithParam<AbsoluteCase> {};

TEST_P(AbsoluteDataDirTest, NeverLandsSomewhereElse) {
  const auto& c = GetParam();
  auto got = AbsoluteDataDir(c.dir, c.cwd);
  if (c.absolute.empty()) {
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_NE(got.error().message.find("--data-dir " + c.dir + " is relative"), std::string::npos)
        << got.error().message;
  } else {
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, c.absolute);
  }
}

// An absolute dir succeeds even when cwd is an error, since cwd is looked at only for a relative
// one. The row at the root guards against a doubled slash: "/" and "notes" must give "/notes".
INSTANTIATE_TEST_SUITE_P(
    Table, AbsoluteDataDirTest,
    ::testing::Values(
        AbsoluteCase{"absolute_as_it_is", "/srv/notes", std::string("/home/u"), "/srv/notes"},
        AbsoluteCase{"absolute_without_cwd", "/srv/notes", kivext::Error{"getcwd: gone"},
                     "/srv/notes"},
        AbsoluteCase{"relative_joined", "notes", std::string("/home/u"), "/home/u/notes"},
        AbsoluteCase{"relative_at_the_root", "notes", std::string("/"), "/notes"},
        AbsoluteCase{"relative_without_cwd", "notes", kivext::Error{"getcwd: gone"}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext::mcp
