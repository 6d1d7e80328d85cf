/*
 * Checks how frame log lines become screen rows, at three levels that build on each other: JSON
 * laid out by PrettyJson, the rows of one line from LogLineRows, and a window over many lines from
 * ViewLog. Apart from the size bounds, the expectations are exact text, so a change to an indent,
 * a clip point or a notice's wording shows up here. The sample frame kRender serves the folded,
 * the open and the scrolled checks.
 */
#include "log_view.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "text_width.hpp"

namespace kivext_host {
namespace {

using Rows = std::vector<std::string>;

// Wider than 60 columns, so it folds there. One string holds a comma, braces, a colon and escaped
// quotes, none of which may start a new row.
const std::string kRender =
    R"(     12 ms < {"type":"panel_render","panel_id":"p","lines":["one","two {x}, \"y\": z"],"footer":"",)"
    R"("title":"T","empty":{},"none":[]}  <- /todo "1" 3 ms)";

TEST(PrettyJsonTest, PutsAMemberOrAnElementARow) {
  // A colon outside strings gains a blank, while "x,{y}:" passes through untouched. A closing
  // bracket lowers the depth before its row starts, so it lines up with the row that opened it.
  EXPECT_EQ(PrettyJson(R"({"a":[1,{"b":"x,{y}:"}],"c":{},"d":[]})"),
            (Rows{"{", R"(  "a": [)", "    1,", "    {", R"(      "b": "x,{y}:")", "    }", "  ],",
                  R"(  "c": {},)", R"(  "d": [])", "}"}));
  // With no brackets the single row is written when the text ends. If the escaped quote ended the
  // string, the blanks after it would be dropped.
  EXPECT_EQ(PrettyJson(R"("just \" a string")"), (Rows{R"("just \" a string")"}));
}

// Whatever the frame's shape, what the open view makes is bounded: no row deeper than the
// indent cap (a deeper one says its depth), no more rows or bytes than the caps, and a last
// row saying what was left out.
TEST(PrettyJsonTest, IsBoundedWhateverTheNesting) {
  // The three cut cases stop at the row cap: even the deeply nested rows take about 50 bytes, so
  // 4000 of them stay under the 262144 bytes of the other cap.
  const struct {
    const char* name;
    std::string json;
    bool cut;              // the caps leave some of it out
    std::string rowAtTen;  // out[10], or "" for no check
  } cases[] = {
      {"nested 20000 deep", std::string(20000, '[') + std::string(20000, ']'), true, ""},
      {"objects nested deep",
       [] {
         std::string s;
         // Row 0 is the outer brace alone; the opening row at depth 10 then has 20 blanks before
         // its key.
         for (int i = 0; i < 3000; ++i) s += R"({"k":)";
         s += "1";
         s += std::string(3000, '}');
         return s;
       }(),
       true, R"(                    "k": {)"},
      {"seventeen deep says its depth", std::string(17, '[') + "1" + std::string(17, ']'), false,
       "                    ["},
      {"a flat array of 64 KiB",
       "[" +
           [] {
             std::string s;
             for (int i = 0; i < 32000; ++i) s += "1,";
             return s;
           }() +
           "1]",
       true, "  1,"},
  };
  for (const auto& c : cases) {
    const Rows got = PrettyJson(c.json);
    std::size_t bytes = 0;
    for (const auto& row : got) {
      bytes += row.size();
      // Allows 32 blanks of capped indent, 14 bytes for a five-digit depth label and 100 spare:
      // 146 in all, which the closing note must fit too.
      EXPECT_LE(row.size(), 32u + std::string("(depth 20000) ").size() + 100) << c.name;
    }
    // The note is added after a cap has stopped the layout, hence one row more here and the spare
    // bytes in the next check.
    EXPECT_LE(got.size(), kPrettyMaxRows + 1) << c.name;
    EXPECT_LE(bytes, kPrettyMaxBytes + 200) << c.name;
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got.back().starts_with("… "), c.cut) << c.name << ": " << got.back();
    if (!c.rowAtTen.empty()) {
      ASSERT_GT(got.size(), 10u) << c.name;
      EXPECT_EQ(got[10], c.rowAtTen) << c.name;
    }
  }
  // Openings take rows 0 to 16 at depths 0 to 16, the 1 takes row 17, and 17 closings follow: 35
  // rows. Only depth 17 passes the cap and gets a label.
  const Rows deep = PrettyJson(std::string(17, '[') + "1" + std::string(17, ']'));
  ASSERT_EQ(deep.size(), 35u);
  EXPECT_EQ(deep[16], std::string(32, ' ') + "[");
  EXPECT_EQ(deep[17], std::string(32, ' ') + "(depth 17) 1");
  EXPECT_EQ(deep[18], std::string(32, ' ') + "]");
}

struct RowsCase {
  const char* name;
  std::string line;
  bool open;
  std::size_t cols;
  Rows rows;  // empty: checked by the test's own rule below
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its
// fields.
void PrintTo(const RowsCase& row, std::ostream* os) {
  *os << row.name;
}

class LogLineRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(LogLineRowsTest, FoldsLongFramesAndOpensThemPretty) {
  const auto& c = GetParam();
  const Rows got = LogLineRows(c.line, c.open, c.cols);
  EXPECT_EQ(got, c.rows);
  // Holds for folded, open and wrapped rows alike: none is wider than asked, and no raw Esc byte
  // reaches the terminal.
  for (const auto& row : got) {
    EXPECT_LE(DisplayWidth(row), c.cols) << row;
    EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
  }
}

// In the folded kRender the pairing takes 19 of 60 columns, so the front is clipped to 41 with its
// "…" included. Open rows after the first get two blanks on top of PrettyJson's own indent.
INSTANTIATE_TEST_SUITE_P(
    Table, LogLineRowsTest,
    ::testing::Values(
        RowsCase{"short_frame_whole",
                 R"(      3 ms > {"type":"shutdown"})",
                 false,
                 40,
                 {R"(      3 ms > {"type":"shutdown"})"}},
        RowsCase{"long_frame_folded_keeps_its_pairing",
                 kRender,
                 false,
                 60,
                 {R"(     12 ms < {"type":"panel_render","pan…  <- /todo "1" 3 ms)"}},
        RowsCase{"open_frame_pretty",
                 kRender,
                 true,
                 60,
                 {R"(     12 ms < {  <- /todo "1" 3 ms)", R"(    "type": "panel_render",)",
                  R"(    "panel_id": "p",)", R"(    "lines": [)", R"(      "one",)",
                  R"(      "two {x}, \"y\": z")", "    ],", R"(    "footer": "",)",
                  R"(    "title": "T",)", R"(    "empty": {},)", R"(    "none": [])", "  }"}},
        RowsCase{"control_characters_made_safe_folded",
                 "      1 ms < {\"type\":\"notify\",\"message\":\"\x1b[2J" + std::string(60, 'x') +
                     "\"}",
                 false,
                 40,
                 {"      1 ms < {\"type\":\"notify\",\"message\"…"}},
        RowsCase{"control_characters_made_safe_open",
                 "      1 ms < {\"m\":\"\x1b[2J\"}",
                 true,
                 40,
                 {"      1 ms < {", "    \"m\": \"␛[2J\"", "  }"}},
        // Not a frame: wrapped between words, as the message lines are.
        RowsCase{"diagnostic_wrapped",
                 "      5 ms stderr: the quick brown fox jumps over the lazy dog",
                 false,
                 30,
                 {"      5 ms stderr: the quick ", "brown fox jumps over the lazy ", "dog"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ViewLogTest, FollowsTheSelectedLineAndMarksIt) {
  std::deque<std::string> lines;
  // The "==" after the stamp means these are not frames, so each line takes one row.
  for (int i = 0; i < 20; ++i)
    lines.push_back("      " + std::to_string(i) + " ms == line " + std::to_string(i));
  LogViewInput in{&lines, {}, 3, true};
  const LogView view = ViewLog(in, 4, 40, 0);
  ASSERT_EQ(view.rows.size(), 4u);
  // The selected line shows, at the bottom of what is left above the "more rows" row.
  EXPECT_EQ(view.rows[2], FitToWidth("›       3 ms == line 3", 40));
  EXPECT_EQ(view.rows[0], FitToWidth("        1 ms == line 1", 40));
  EXPECT_EQ(view.rows[3], FitToWidth("-- 16 more rows below (PgDn) --", 40));
  EXPECT_EQ(view.skip, 16u);

  // Not browsed: no margin, the newest rows.
  const LogView plain = ViewLog(LogViewInput{&lines, {}, std::nullopt, false}, 2, 40, 0);
  EXPECT_EQ(plain.rows, (Rows{FitToWidth("      18 ms == line 18", 40),
                              FitToWidth("      19 ms == line 19", 40)}));
}

TEST(ViewLogTest, AnOpenedLineTallerThanTheViewShowsFromItsFirstRow) {
  std::deque<std::string> lines = {kRender, R"(     13 ms > {"type":"shutdown"})"};
  // Opened, kRender takes 12 rows, too many for the view, so its first row goes to the top and the
  // rest runs off below.
  const LogView view = ViewLog(LogViewInput{&lines, {0}, 0, true}, 4, 60, 0);
  ASSERT_EQ(view.rows.size(), 4u);
  EXPECT_EQ(view.rows[0], FitToWidth(R"(›      12 ms < {  <- /todo "1" 3 ms)", 60));
  EXPECT_EQ(view.rows[1], FitToWidth(R"(      "type": "panel_render",)", 60));
}

}  // namespace
}  // namespace kivext_host
