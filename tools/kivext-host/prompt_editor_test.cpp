/*
 * Drives the line editor through its public operations only. The table starts each row with an
 * empty editor, runs a short series of keys and compares the text and the cursor. The history
 * tests submit lines first and then walk through them with Up and Down. Cursor values are byte
 * offsets, so rows with emoji or accents expect sizes in bytes, not in visible characters.
 */
#include "prompt_editor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace kivext_host {
namespace {

struct EditCase {
  const char* name;
  // Each row's keys as a function, so that one test body can run any sequence on a new editor.
  std::function<void(PromptEditor&)> keys;
  std::string text;
  std::size_t cursor;
};

void PrintTo(const EditCase& row, std::ostream* os) {
  *os << row.name;
}

class PromptEditorTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(PromptEditorTest, Edits) {
  PromptEditor e;
  GetParam().keys(e);
  EXPECT_EQ(e.text(), GetParam().text);
  EXPECT_EQ(e.cursor(), GetParam().cursor);
}

// Five code points and 18 bytes that form a single visible character, because the zero-width
// joiners tie the three people together.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // man ZWJ woman ZWJ girl
// Two code points of four bytes each that only together make one flag.
const std::string kFlag = "\U0001F1E9\U0001F1EA";  // two regional indicators

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PromptEditorTest,
    ::testing::Values(EditCase{"typing", [](auto& e) { e.Insert("/todo"); }, "/todo", 5},
                      EditCase{"insert_in_the_middle",
                               [](auto& e) {
                                 // The cursor goes from 4 back to 2, between t and d; the inserted
                                 // o moves it to 3.
                                 e.Insert("/tdo");
                                 e.Left();
                                 e.Left();
                                 e.Insert("o");
                               },
                               "/todo", 3},
                      EditCase{"home_end_and_ctrl_a_e",
                               [](auto& e) {
                                 e.Insert("abc");
                                 e.Home();
                                 e.Insert(">");
                                 e.End();
                                 e.Insert("<");
                               },
                               ">abc<", 5},
                      EditCase{"left_at_start_and_right_at_end_stay",
                               [](auto& e) {
                                 // Right is pressed with the cursor already at the end and Left
                                 // with it at 0; neither may leave the text.
                                 e.Insert("ab");
                                 e.Right();
                                 e.Home();
                                 e.Left();
                               },
                               "ab", 0},
                      EditCase{"backspace_removes_a_whole_family_emoji",
                               [](auto& e) {
                                 e.Insert("a" + kFamily);
                                 e.Backspace();
                               },
                               "a", 1},
                      EditCase{"backspace_removes_a_flag_whole",
                               [](auto& e) {
                                 // Four regional indicators in a row pair up from the left, so
                                 // Backspace has to remove exactly the last two and not break the
                                 // first flag.
                                 e.Insert(kFlag + kFlag);
                                 e.Backspace();
                               },
                               kFlag, kFlag.size()},
                      EditCase{"backspace_removes_a_letter_with_its_accent",
                               [](auto& e) {
                                 // The accent is a combining mark of its own after the e; one
                                 // Backspace removes both, three bytes in all.
                                 e.Insert("ae\u0301");
                                 e.Backspace();
                               },
                               "a", 1},
                      EditCase{"backspace_at_start_does_nothing",
                               [](auto& e) {
                                 e.Insert("ab");
                                 e.Home();
                                 e.Backspace();
                               },
                               "ab", 0},
                      EditCase{"left_steps_over_a_cluster",
                               [](auto& e) {
                                 // The first Left passes the b and the second the whole family, 18
                                 // bytes, to reach 0.
                                 e.Insert(kFamily + "b");
                                 e.Left();
                                 e.Left();
                               },
                               kFamily + "b", 0},
                      EditCase{"delete_at_the_cursor",
                               [](auto& e) {
                                 // Right stops after the x at 1, and Delete takes the whole emoji
                                 // without moving the cursor.
                                 e.Insert("x" + kFamily + "y");
                                 e.Home();
                                 e.Right();
                                 e.Delete();
                               },
                               "xy", 1},
                      EditCase{"delete_at_the_end_does_nothing",
                               [](auto& e) {
                                 e.Insert("ab");
                                 e.Delete();
                               },
                               "ab", 2},
                      EditCase{"ctrl_u_kills_before_the_cursor",
                               [](auto& e) {
                                 // Three Lefts from 9 put the cursor at 6, before "now"; what is
                                 // left moves to the front, so the cursor ends at 0.
                                 e.Insert("/todo now");
                                 e.Left();
                                 e.Left();
                                 e.Left();
                                 e.KillToStart();
                               },
                               "now", 0},
                      EditCase{"ctrl_k_kills_from_the_cursor",
                               [](auto& e) {
                                 e.Insert("/todo now");
                                 e.Left();
                                 e.Left();
                                 e.Left();
                                 e.KillToEnd();
                               },
                               "/todo ", 6},
                      EditCase{"ctrl_w_kills_the_word_and_blanks_before",
                               [](auto& e) {
                                 // The two trailing blanks go first and then the JSON up to the
                                 // blank before it. The two blanks in front of the JSON stay,
                                 // which leaves 6 + 11 + 2 = 19 bytes.
                                 e.Insert(":tool todo_manage  {\"a\":1}  ");
                                 e.KillWordBack();
                               },
                               ":tool todo_manage  ", 19},
                      EditCase{"ctrl_w_twice",
                               [](auto& e) {
                                 e.Insert(":tool todo_manage x");
                                 e.KillWordBack();
                                 e.KillWordBack();
                               },
                               ":tool ", 6},
                      EditCase{"ctrl_w_in_the_middle_keeps_what_follows",
                               [](auto& e) {
                                 // Six Lefts from 13 stop at 7, right after "two". The kill
                                 // removes bytes 4 to 6, so the blanks on both sides of the word
                                 // meet.
                                 e.Insert("one two three");
                                 for (int i = 0; i < 6; ++i) e.Left();
                                 e.KillWordBack();
                               },
                               "one  three", 4},
                      EditCase{"insert_is_bounded",
                               [](auto& e) {
                                 // One byte of room is left and the first character needs three,
                                 // so nothing is inserted rather than a broken piece of it.
                                 e.Insert(std::string(PromptEditor::kMaxBytes - 1, 'x'));
                                 e.Insert("日本");
                               },
                               std::string(PromptEditor::kMaxBytes - 1, 'x'),
                               PromptEditor::kMaxBytes - 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PromptEditorHistoryTest, UpAndDownWalkTheLinesAndKeepTheDraft) {
  PromptEditor e;
  // The repeated call and the blank line are still returned by Submit; they are only left out of
  // the history, which keeps three of the five lines.
  for (const char* line : {"/todo", ":tool a {}", ":tool a {}", "   ", "/todo x"}) {
    e.Insert(line);
    EXPECT_EQ(e.Submit(), line);
  }
  EXPECT_EQ(e.history(), (std::deque<std::string>{"/todo", ":tool a {}", "/todo x"}))
      << "a repeat and a blank line are not kept";
  // This unsubmitted line must survive the whole walk through the history.
  e.Insert("draft");
  e.HistoryUp();
  EXPECT_EQ(e.text(), "/todo x");
  EXPECT_EQ(e.cursor(), e.text().size());
  // The first Up showed entry 2 of 0 to 2; these reach entries 1 and 0, and the last finds nothing
  // older.
  e.HistoryUp();
  e.HistoryUp();
  e.HistoryUp();  // past the oldest: stays
  EXPECT_EQ(e.text(), "/todo");
  e.HistoryDown();
  EXPECT_EQ(e.text(), ":tool a {}");
  // The first of these shows the newest entry again, and the second steps past it, which restores
  // the draft.
  e.HistoryDown();
  e.HistoryDown();
  EXPECT_EQ(e.text(), "draft");
  // Browsing is over by now, so one more Down must not replace the draft.
  e.HistoryDown();
  EXPECT_EQ(e.text(), "draft");
}

TEST(PromptEditorHistoryTest, KeepsABoundedNumberOfLines) {
  PromptEditor e;
  for (std::size_t i = 0; i < PromptEditor::kHistoryKeep + 5; ++i) {
    e.Insert("line " + std::to_string(i));
    e.Submit();
  }
  ASSERT_EQ(e.history().size(), PromptEditor::kHistoryKeep);
  EXPECT_EQ(e.history().front(), "line 5");
}

}  // namespace
}  // namespace kivext_host
