/*
 * Drives the panel's key handler from a table: each case puts a list, cursor, mode and edit buffer
 * straight into a loaded app, sends its keys one by one, and compares the state at the end. After
 * each key the frame sent and the file on disk are also checked against the state in memory, so a
 * key that changes the one without the others fails at that key. One test body serves two tables,
 * one for the commands of browse mode and one for typing, storing and discarding a text.
 */
#include "keys.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store_file.hpp"
#include "test_support.hpp"

namespace todo {
namespace {
// One key event as the handler receives it. The text matters only for key "rune"; the other keys
// leave it empty, except where a case shows that it is ignored.
struct Key {
  std::string key;
  std::string text = "";
};

using Items = std::optional<std::vector<todoItem>>;

// A starting state, the keys to send and the state wanted after the last of them. An empty mode
// name stands for browse mode.
struct KeyCase {
  const char* name;
  // nullopt is a list that is absent, which the comparison at the end keeps apart from a list that
  // is present but empty.
  Items items;
  std::int64_t cursor;
  std::string mode;  // before the keys; edit mode "edit" targets the todo at the cursor
  std::string edit;
  std::vector<Key> keys;
  Items wantItems;
  std::int64_t wantCursor;
  std::string wantMode;
  // Empty whenever the keys end in browse mode, because leaving add or edit mode clears the
  // buffer.
  std::string wantEdit;
};

const std::vector<todoItem> kABC = {{"a", false}, {"b", true}, {"c", false}};
// Present but empty, unlike std::nullopt.
const std::vector<todoItem> kNone = {};

class Keys : public ::testing::TestWithParam<KeyCase> {};

// Every key is followed by one save of the whole store and one render of the new view, and
// nothing else.
TEST_P(Keys, ChangeSaveAndRenderEveryKey) {
  const KeyCase& c = GetParam();
  test::LoadedHarness t;
  app& a = t.h.a();
  // Assigns the optional itself rather than going through items(), so that a case can start with
  // an absent list.
  a.st.Items = c.items;
  a.st.Cursor = c.cursor;
  a.mode = test::modeNamed(c.mode);
  a.edit = c.edit;
  // A case that starts in edit mode skips the "e" that would have recorded the target, so it is
  // set here to what "e" would have stored.
  if (c.mode == "edit") a.editTarget = c.cursor;
  for (const Key& k : c.keys) {
    const auto frames = t.h.frames([&] { handleKey(a, k.key, k.text); });
    // Taken only after handleKey has returned, because that locks a.mu itself and a std::mutex
    // must not be locked twice by one thread. It is released at the end of each round, before the
    // next key.
    std::lock_guard<std::mutex> lock(a.mu);
    // Must hold before frames[0] is read. A failed save would show up here as two frames, the
    // notice and then the render.
    ASSERT_EQ(frames.size(), 1u) << "key " << k.key;
    EXPECT_EQ(frames[0], test::renderLine(a)) << "key " << k.key;
    // The starting state was put in memory only, so even for a key that changes nothing, such as
    // "r", the match relies on that key having saved.
    EXPECT_EQ(t.file(), encodeStore(a.st)) << "key " << k.key;
  }
  // Compares the optionals, so an absent list that became an empty one is a failure.
  EXPECT_EQ(a.st.Items, c.wantItems);
  EXPECT_EQ(a.st.Cursor, c.wantCursor);
  EXPECT_EQ(a.mode, test::modeNamed(c.wantMode));
  EXPECT_EQ(a.edit, c.wantEdit);
}

INSTANTIATE_TEST_SUITE_P(
    Browse, Keys,
    ::testing::Values(
        KeyCase{"up_moves", kABC, 2, "", "", {{"up"}}, kABC, 1, "", ""},
        KeyCase{"up_on_first_stays", kABC, 0, "", "", {{"up"}}, kABC, 0, "", ""},
        KeyCase{"down_moves", kABC, 0, "", "", {{"down"}}, kABC, 1, "", ""},
        KeyCase{"down_on_last_stays", kABC, 2, "", "", {{"down"}, {"down"}}, kABC, 2, "", ""},
        KeyCase{
            "up_and_down_on_empty_list", kNone, 0, "", "", {{"up"}, {"down"}}, kNone, 0, "", ""},
        KeyCase{"x_makes_open_done",
                kABC,
                0,
                "",
                "",
                {{"rune", "x"}},
                std::vector<todoItem>{{"a", true}, {"b", true}, {"c", false}},
                0,
                "",
                ""},
        KeyCase{"x_makes_done_open",
                kABC,
                1,
                "",
                "",
                {{"rune", "x"}},
                std::vector<todoItem>{{"a", false}, {"b", false}, {"c", false}},
                1,
                "",
                ""},
        KeyCase{"capital_x_toggles",
                kABC,
                2,
                "",
                "",
                {{"rune", "X"}},
                std::vector<todoItem>{{"a", false}, {"b", true}, {"c", true}},
                2,
                "",
                ""},
        KeyCase{"x_on_empty_list", kNone, 0, "", "", {{"rune", "x"}}, kNone, 0, "", ""},
        KeyCase{"x_on_absent_list_stays_absent",
                std::nullopt,
                0,
                "",
                "",
                {{"rune", "x"}},
                std::nullopt,
                0,
                "",
                ""},
        KeyCase{"d_in_the_middle_selects_the_next",
                kABC,
                1,
                "",
                "",
                {{"rune", "d"}},
                std::vector<todoItem>{{"a", false}, {"c", false}},
                1,
                "",
                ""},
        KeyCase{"d_on_the_last_selects_the_new_last",
                kABC,
                2,
                "",
                "",
                {{"rune", "D"}},
                std::vector<todoItem>{{"a", false}, {"b", true}},
                1,
                "",
                ""},
        KeyCase{"d_on_the_only_item_leaves_an_empty_list",
                std::vector<todoItem>{{"only", false}},
                0,
                "",
                "",
                {{"rune", "d"}},
                kNone,
                0,
                "",
                ""},
        KeyCase{"d_on_empty_list", kNone, 0, "", "", {{"rune", "d"}}, kNone, 0, "", ""},
        KeyCase{"a_enters_add_mode", kABC, 1, "", "", {{"rune", "a"}}, kABC, 1, "add", ""},
        KeyCase{"capital_a_on_empty_list", kNone, 0, "", "", {{"rune", "A"}}, kNone, 0, "add", ""},
        KeyCase{"e_enters_edit_mode_with_the_text_untrimmed",
                std::vector<todoItem>{{"  padded ", true}},
                0,
                "",
                "",
                {{"rune", "E"}},
                std::vector<todoItem>{{"  padded ", true}},
                0,
                "edit",
                "  padded "},
        KeyCase{"e_on_empty_list", kNone, 0, "", "", {{"rune", "e"}}, kNone, 0, "", ""},
        KeyCase{"r_refreshes_only", kABC, 1, "", "", {{"rune", "r"}}, kABC, 1, "", ""},
        KeyCase{"two_letters_do_nothing", kABC, 0, "", "", {{"rune", "xd"}}, kABC, 0, "", ""},
        KeyCase{"empty_rune_does_nothing", kABC, 0, "", "", {{"rune", ""}}, kABC, 0, "", ""},
        KeyCase{"other_letter_does_nothing", kABC, 0, "", "", {{"rune", "q"}}, kABC, 0, "", ""},
        KeyCase{"enter_and_esc_do_nothing", kABC, 1, "", "", {{"enter"}, {"esc"}}, kABC, 1, "", ""},
        KeyCase{"key_names_match_exactly",
                kABC,
                1,
                "",
                "",
                {{"Up"}, {"DOWN"}, {"backspace"}},
                kABC,
                1,
                "",
                ""},
        KeyCase{"unknown_key_is_saved_and_rendered",
                kABC,
                1,
                "",
                "",
                {{"pgdown", "x"}},
                kABC,
                1,
                "",
                ""}),
    test::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Edit, Keys,
    ::testing::Values(
        KeyCase{"add_typed_one_by_one",
                kABC,
                0,
                "",
                "",
                {{"rune", "a"}, {"rune", "a"}, {"rune", "b"}, {"rune", "c"}, {"enter"}},
                std::vector<todoItem>{{"a", false}, {"b", true}, {"c", false}, {"abc", false}},
                3,
                "",
                ""},
        KeyCase{"add_to_an_absent_list",
                std::nullopt,
                0,
                "add",
                "",
                {{"rune", "new"}, {"enter"}},
                std::vector<todoItem>{{"new", false}},
                0,
                "",
                ""},
        KeyCase{"add_trims_the_text",
                kNone,
                0,
                "add",
                "",
                {{"rune", " \t hi there \xE3\x80\x80"}, {"enter"}},
                std::vector<todoItem>{{"hi there", false}},
                0,
                "",
                ""},
        KeyCase{"add_only_white_space",
                kABC,
                1,
                "add",
                "",
                {{"rune", "   "}, {"enter"}},
                kABC,
                1,
                "",
                ""},
        KeyCase{"add_nothing_typed", kABC, 1, "add", "", {{"enter"}}, kABC, 1, "", ""},
        KeyCase{"letters_are_typed_not_commands",
                kABC,
                0,
                "add",
                "",
                {{"rune", "x"}, {"rune", "D"}, {"rune", "e"}},
                kABC,
                0,
                "add",
                "xDe"},
        KeyCase{"several_characters_appended_whole",
                kABC,
                0,
                "add",
                "ab",
                {{"rune", "CD ef"}},
                kABC,
                0,
                "add",
                "abCD ef"},
        KeyCase{"arrows_do_nothing", kABC, 1, "add", "t", {{"up"}, {"down"}}, kABC, 1, "add", "t"},
        KeyCase{"empty_rune_and_unknown_key_do_nothing",
                kABC,
                1,
                "edit",
                "t",
                {{"rune", ""}, {"tab"}},
                kABC,
                1,
                "edit",
                "t"},
        KeyCase{"backspace_removes_a_whole_character",
                kABC,
                0,
                "add",
                "a\xC3\xA9",
                {{"backspace"}},
                kABC,
                0,
                "add",
                "a"},
        KeyCase{"backspace_removes_an_emoji",
                kABC,
                0,
                "add",
                "a\xF0\x9F\x98\x80",
                {{"backspace"}},
                kABC,
                0,
                "add",
                "a"},
        KeyCase{"backspace_removes_one_invalid_byte",
                kABC,
                0,
                "add",
                "a\xE2\x82",
                {{"backspace"}, {"backspace"}},
                kABC,
                0,
                "add",
                "a"},
        KeyCase{"backspace_with_nothing_typed",
                kABC,
                0,
                "add",
                "",
                {{"backspace"}},
                kABC,
                0,
                "add",
                ""},
        KeyCase{"esc_discards_the_text", kABC, 2, "add", "typed", {{"esc"}}, kABC, 2, "", ""},
        KeyCase{"e_then_esc_leaves_the_item",
                kABC,
                1,
                "",
                "",
                {{"rune", "e"}, {"rune", "zz"}, {"esc"}},
                kABC,
                1,
                "",
                ""},
        KeyCase{"e_then_enter_stores_the_text_trimmed",
                std::vector<todoItem>{{"x", false}, {"  padded  ", true}},
                1,
                "",
                "",
                {{"rune", "e"}, {"enter"}},
                std::vector<todoItem>{{"x", false}, {"padded", true}},
                1,
                "",
                ""},
        KeyCase{"edit_of_white_space_only_text_keeps_it",
                std::vector<todoItem>{{"   ", false}},
                0,
                "",
                "",
                {{"rune", "e"}, {"enter"}},
                std::vector<todoItem>{{"   ", false}},
                0,
                "",
                ""},
        KeyCase{"edit_replaces_the_text_and_keeps_done",
                kABC,
                1,
                "",
                "",
                {{"rune", "e"}, {"backspace"}, {"rune", "B2"}, {"enter"}},
                std::vector<todoItem>{{"a", false}, {"B2", true}, {"c", false}},
                1,
                "",
                ""}),
    test::CaseName());

}  // namespace
}  // namespace todo
