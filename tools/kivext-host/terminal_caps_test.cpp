/*
 * Checks terminal loading against the machine's own terminfo database, and the ASCII fallback both
 * alone and through the screen renderer. Tables drive the loading and locale tests, with one row
 * for each outcome. The loading tests need entries for dumb, screen, vt100 and linux to be
 * installed.
 */
#include "terminal_caps.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include "screen.hpp"
#include "text_width.hpp"

namespace kivext_host {
namespace {

// One terminal type and the outcome expected; name becomes part of the test's name, so it holds
// only letters, digits and underscores.
struct TermCase {
  const char* name;
  std::string term;
  std::string error;  // a part of the refusal; empty when the terminal can run full screen
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const TermCase& row, std::ostream* os) {
  *os << row.name;
}

class LoadTerminalCapsTest : public ::testing::TestWithParam<TermCase> {};

TEST_P(LoadTerminalCapsTest, ReadsTerminfoOrSaysWhyNot) {
  // No real terminal is needed: the capabilities come from the database entry for the type, so
  // /dev/null will do as the descriptor.
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto caps = LoadTerminalCaps(GetParam().term, fd);
  ::close(fd);
  // A refusal must give its own reason and also name the way that still works, so both parts of
  // the message are checked.
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(caps.ok());
    EXPECT_NE(caps.error().message.find(GetParam().error), std::string::npos)
        << caps.error().message;
    EXPECT_NE(caps.error().message.find("--script"), std::string::npos) << "says what works";
    return;
  }
  ASSERT_TRUE(caps.ok()) << caps.error().message;
  EXPECT_FALSE(caps->cursorAddress.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadTerminalCapsTest,
    ::testing::Values(TermCase{"dumb_cannot_move_its_cursor", "dumb", "cannot move its cursor"},
                      TermCase{"unset", "", "TERM is not set"},
                      TermCase{"unknown_type", "no-such-terminal-kivext", "not in the terminfo"},
                      TermCase{"screen", "screen", ""}, TermCase{"vt100", "vt100", ""},
                      TermCase{"linux_console", "linux", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoadTerminalCapsTest, ScreenHasTheSequencesTheHostDrawsWith) {
  auto caps = LoadTerminalCaps("screen", STDERR_FILENO);
  ASSERT_TRUE(caps.ok()) << caps.error().message;
  EXPECT_EQ(caps->MoveTo(0, 0), "\x1b[1;1H");
  // Positions count from 0 while the terminal counts from 1, so row 9, column 79 is sent as 10;80.
  EXPECT_EQ(caps->MoveTo(9, 79), "\x1b[10;80H");
  EXPECT_EQ(caps->enterScreen, "\x1b[?1049h");
  EXPECT_EQ(caps->reverse, "\x1b[7m");
  EXPECT_FALSE(caps->lastCellScrolls);
}

// The three settings as getenv would give them: null stands for an unset variable, "" for one set
// to nothing.
struct LocaleCase {
  const char* name;
  const char* lcAll;
  const char* lcCtype;
  const char* lang;
  bool utf8;
};

void PrintTo(const LocaleCase& row, std::ostream* os) {
  *os << row.name;
}

class LocaleIsUtf8Test : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleIsUtf8Test, TheFirstSetVariableDecides) {
  const auto& c = GetParam();
  EXPECT_EQ(LocaleIsUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8);
}

// The last three rows fix the precedence: LC_ALL=C wins over two UTF-8 settings, LC_CTYPE wins
// over LANG, and empty values are passed over.
INSTANTIATE_TEST_SUITE_P(
    Table, LocaleIsUtf8Test,
    ::testing::Values(LocaleCase{"lang_utf8", nullptr, nullptr, "en_US.UTF-8", true},
                      LocaleCase{"lang_lower_case", nullptr, nullptr, "de_DE.utf8", true},
                      LocaleCase{"nothing_set_is_c", nullptr, nullptr, nullptr, false},
                      LocaleCase{"c_locale", nullptr, nullptr, "C", false},
                      LocaleCase{"latin1", nullptr, nullptr, "de_DE.ISO-8859-1", false},
                      LocaleCase{"lc_all_overrides", "C", "C.UTF-8", "C.UTF-8", false},
                      LocaleCase{"lc_ctype_over_lang", nullptr, "C.UTF-8", "C", true},
                      LocaleCase{"empty_is_unset", "", "", "C.UTF-8", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ToAsciiTest, KeepsEveryColumnWhereItWas) {
  const std::string box = "┌─ Todos ─┐│ › ✓ a … ▌ ↑/↓ │└┘├┤日\u0301x";
  const std::string ascii = ToAscii(box);
  EXPECT_EQ(ascii, "+- Todos -+| > x a ~ _ ^/v |++++??x");
  // ASCII text has one byte per column, so the byte count must equal the columns of the original.
  EXPECT_EQ(ascii.size(), DisplayWidth(box));
}

TEST(RenderScreenTest, OutsideUtf8EveryByteDrawnIsAscii) {
  TerminalCaps caps;
  // The %i in this sequence adds one to both parameters, which makes the positions from 0 count
  // from 1.
  caps.cursorAddress = "\x1b[%i%p1%d;%p2%dH";
  caps.utf8 = false;
  // The state holds only a pointer to the panel, so the panel must live until the screen is
  // composed.
  const PanelView panel{"p", "Todos (0/1 done)", {"› □ Build something fun"}, "↑/↓ navigate"};
  ScreenState st;
  st.panel = &panel;
  st.prompt = "日本";
  const std::string out = RenderScreen(ComposeScreen(st, 12, 40), caps);
  // Looks at bytes, not characters: a single byte of 0x80 or more would mean that some UTF-8 got
  // past the replacement.
  for (unsigned char c : out) ASSERT_LT(c, 0x80) << out;
  EXPECT_NE(out.find("+- Todos (0/1 done) -"), std::string::npos) << out;
  EXPECT_NE(out.find("| > o Build something fun"), std::string::npos) << out;
}

}  // namespace
}  // namespace kivext_host
