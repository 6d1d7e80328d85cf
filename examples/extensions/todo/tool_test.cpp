/*
 * Calls handleTool with raw JSON arguments and findByTitleLocked with titles, against an app
 * record held by a test harness. Each row of the first table seeds the list and cursor, makes one
 * call while the sent frames are captured, then compares the result, list, cursor, store file and
 * frames. Separate tests set up what a row cannot: a failing load, file contents that a listing
 * must leave alone, edit mode and a failing save. The second table checks how titles are matched.
 */
#include "tool.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store_file.hpp"
#include "test_support.hpp"

namespace todo {
namespace {

using Items = std::vector<todoItem>;

// A wantText of exactly "ok" also marks the row as a change: the test body then expects one frame
// and a newly encoded file. A row with another text asserts that nothing was sent or saved.
struct ResultCase {
  const char* name;
  Items items;
  std::int64_t cursor;
  std::string args;
  std::string wantText;
  bool wantError;
  Items wantItems;
  std::int64_t wantCursor;
};

// One open and one done item, so a call that wrongly sets or clears Done shows up.
const Items kTwo = {{"Buy milk", false}, {"Call Bob", true}};

class ToolResults : public ::testing::TestWithParam<ResultCase> {};

// A change is saved and rendered (in browse mode) before the result; everything else leaves
// the file and the panel alone.
TEST_P(ToolResults, GiveTheirResultChangeAndOutput) {
  const ResultCase& c = GetParam();
  test::LoadedHarness t;
  app& a = t.h.a();
  a.st.items() = c.items;
  a.st.Cursor = c.cursor;
  // The seed above changes memory only, so the file still holds what was there before. A mistaken
  // save of kTwo would therefore differ from this copy.
  const std::string before = t.file();
  kivext::ToolResult r;
  const auto frames =
      t.h.frames([&] { r = kivext::WholeResult(handleTool(a, kivext::RawJSON(c.args))); });
  EXPECT_EQ(r, c.wantError ? kivext::TextErrorResult(c.wantText) : kivext::TextResult(c.wantText));
  EXPECT_EQ(a.st.items(), c.wantItems);
  EXPECT_EQ(a.st.Cursor, c.wantCursor);
  if (c.wantText == "ok") {
    // The expected frame is built after the call, so it shows the new list and cursor. A render
    // sent before the cursor moved would not match.
    EXPECT_EQ(frames, std::vector<std::string>{test::renderLine(a)});
    EXPECT_EQ(t.file(), encodeStore(a.st));
  } else {
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(t.file(), before) << "nothing saved";
  }
}

// An added item is selected: with two items, the cursor goes to 2. Removal keeps the index, not
// the item: with a, b, c and cursor 1, removing a leaves the cursor at 1, now on c; removing the
// last item while selected moves it from 1 to 0. Completing a done item still counts as a change
// and selects it. Not-found texts quote the title untrimmed, and edit looks the title up before it
// checks new_title. The offset 24 in invalid_args is the zero-based position of the 5.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolResults,
    ::testing::Values(
        ResultCase{"list_empty", {}, 0, R"({"action":"list"})", "No todos.", false, {}, 0},
        ResultCase{"listing", kTwo, 0, R"({"action":"list"})", "[ ] Buy milk\n[x] Call Bob", false,
                   kTwo, 0},
        ResultCase{"listing_one_done",
                   {{"Build something fun", true}},
                   0,
                   R"({"action":"list"})",
                   "[x] Build something fun",
                   false,
                   {{"Build something fun", true}},
                   0},
        ResultCase{"add_trimmed_and_selected",
                   kTwo,
                   0,
                   R"({"action":"add","title":"  Walk dog \n"})",
                   "ok",
                   false,
                   {{"Buy milk", false}, {"Call Bob", true}, {"Walk dog", false}},
                   2},
        ResultCase{"add_white_space_title", kTwo, 0, R"({"action":"add","title":" \u3000 "})",
                   "title is required for add", true, kTwo, 0},
        ResultCase{"add_without_title", kTwo, 0, R"({"action":"add"})", "title is required for add",
                   true, kTwo, 0},
        ResultCase{"complete_by_case_and_space",
                   kTwo,
                   1,
                   R"({"action":"complete","title":"  BUY MILK "})",
                   "ok",
                   false,
                   {{"Buy milk", true}, {"Call Bob", true}},
                   0},
        ResultCase{"complete_already_done", kTwo, 0, R"({"action":"complete","title":"call bob"})",
                   "ok", false, kTwo, 1},
        ResultCase{"complete_first_of_two_matches",
                   {{"dup", false}, {"DUP", false}},
                   1,
                   R"({"action":"complete","title":"Dup"})",
                   "ok",
                   false,
                   {{"dup", true}, {"DUP", false}},
                   0},
        ResultCase{"complete_not_found_keeps_the_title", kTwo, 0,
                   R"({"action":"complete","title":" Nope "})", "todo not found:  Nope ", true,
                   kTwo, 0},
        ResultCase{"edit_trimmed_keeps_done",
                   kTwo,
                   0,
                   R"({"action":"edit","title":"call bob","new_title":" Call Alice "})",
                   "ok",
                   false,
                   {{"Buy milk", false}, {"Call Alice", true}},
                   1},
        ResultCase{"edit_lookup_comes_first", kTwo, 0,
                   R"({"action":"edit","title":"x","new_title":""})", "todo not found: x", true,
                   kTwo, 0},
        ResultCase{"edit_empty_new_title", kTwo, 0,
                   R"({"action":"edit","title":"Buy milk","new_title":"  "})",
                   "new_title is required for edit", true, kTwo, 0},
        ResultCase{"remove_keeps_the_cursor_index",
                   {{"a", false}, {"b", false}, {"c", false}},
                   1,
                   R"({"action":"remove","title":"a"})",
                   "ok",
                   false,
                   {{"b", false}, {"c", false}},
                   1},
        ResultCase{"remove_selected_last_moves_the_cursor",
                   {{"a", false}, {"b", false}},
                   1,
                   R"({"action":"remove","title":"b"})",
                   "ok",
                   false,
                   {{"a", false}},
                   0},
        ResultCase{"remove_the_only_item",
                   {{"a", false}},
                   0,
                   R"({"action":"remove","title":"A"})",
                   "ok",
                   false,
                   {},
                   0},
        ResultCase{"remove_not_found", kTwo, 0, R"({"action":"remove","title":"zzz"})",
                   "todo not found: zzz", true, kTwo, 0},
        ResultCase{"action_missing", kTwo, 0, R"({"title":"x"})", "action is required", true, kTwo,
                   0},
        ResultCase{"action_empty", kTwo, 0, R"({"action":""})", "action is required", true, kTwo,
                   0},
        ResultCase{"null_arguments", kTwo, 0, "null", "action is required", true, kTwo, 0},
        ResultCase{"action_case_matters", kTwo, 0, R"({"action":"List"})",
                   "unsupported action: List", true, kTwo, 0},
        ResultCase{"action_not_trimmed", kTwo, 0, R"({"action":" add"})",
                   "unsupported action:  add", true, kTwo, 0},
        ResultCase{"invalid_args", kTwo, 0, R"({"action":"add","title":5})",
                   "invalid args: at offset 24: args.title: expected string, found number", true,
                   kTwo, 0}),
    test::CaseName());

// The second and third arguments are not JSON objects, yet the load error is what comes back, so
// loading precedes parsing. The three calls share one harness, so a failed load must be reported
// again on later calls.
TEST(HandleTool, ALoadFailureComesBeforeTheArguments) {
  test::Harness h(test::hostWithDirs(""));
  for (const char* args : {R"({"action":"list"})", "", "[1,2]"}) {
    EXPECT_EQ(handleTool(h.a(), kivext::RawJSON(args)),
              kivext::TextErrorResult("load todos: host did not provide extension_dir/data_dir"))
        << args;
  }
}

// The contents are written before the call that loads them. A listing that saved what it loaded
// would replace them with an encoded store.
TEST(HandleTool, ListDoesNotWriteTheFile) {
  test::TempDir tmp;
  test::writeFile(tmp / "todos.json", "");
  test::Harness h(test::hostWithDirs(tmp.path()));
  EXPECT_EQ(kivext::WholeResult(handleTool(h.a(), kivext::RawJSON(R"({"action":"list"})"))),
            kivext::TextResult("No todos."));
  EXPECT_EQ(test::readFile(tmp / "todos.json"), "");
}

// A tool call must not disturb someone typing in the panel: the change reaches memory and the
// file, but no frame goes out, and the mode and typed text stay.
TEST(HandleTool, InEditModeAChangeIsSavedButNotRendered) {
  test::LoadedHarness t;
  app& a = t.h.a();
  a.mode = panelMode::kAdd;
  a.edit = "typing";
  kivext::ToolResult r;
  const auto frames =
      t.h.frames([&] { r = handleTool(a, kivext::RawJSON(R"({"action":"add","title":"x"})")); });
  EXPECT_EQ(r, kivext::TextResult("ok"));
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(t.file(), encodeStore(a.st));
  EXPECT_EQ(a.mode, panelMode::kAdd);
  EXPECT_EQ(a.edit, "typing");
}

TEST(HandleTool, AFailedSaveKeepsTheChangeAndSendsNoRender) {
  test::LoadedHarness t;
  app& a = t.h.a();
  const std::string moved = t.dir.path() + ".moved";
  // The list is already loaded, so moving its directory away makes just the save fail. Without
  // this rename the save would succeed and the test would check nothing, hence ASSERT.
  ASSERT_EQ(::rename(t.dir.path().c_str(), moved.c_str()), 0);
  kivext::ToolResult r;
  const auto frames =
      t.h.frames([&] { r = handleTool(a, kivext::RawJSON(R"({"action":"add","title":"x"})")); });
  ASSERT_TRUE(r.IsError);
  // rfind with position 0 is a prefix test; the rest of the message is left open and printed on
  // failure.
  EXPECT_EQ(r.Content[0].Text.rfind("save todos: ", 0), 0u) << r.Content[0].Text;
  EXPECT_TRUE(frames.empty());
  // A failed save is not rolled back: the item stays in memory although the result is an error.
  EXPECT_EQ(a.st.items(), (std::vector<todoItem>{{"x", false}}));
  ASSERT_EQ(::rename(moved.c_str(), t.dir.path().c_str()), 0);
}

// want is the index of the match, or -1 when no item matches.
struct FindCase {
  const char* name;
  Items items;
  std::string title;
  std::int64_t want;
};

class FindByTitle : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindByTitle, LowerCasesThenTrimsBothSides) {
  test::LoadedHarness t;
  app& a = t.h.a();
  a.st.items() = GetParam().items;
  // findByTitleLocked is called directly here, so the test takes the app lock itself.
  std::lock_guard<std::mutex> lock(a.mu);
  EXPECT_EQ(findByTitleLocked(a, GetParam().title), GetParam().want);
}

// Both sides are normalized before a whole-text comparison, so "Call" does not find "Call Bob". A
// title of two spaces trims to nothing and matches the blank text at index 1, but finds nothing in
// kTwo. With x, X and " x " all equal to "x", the lowest index, 0, is returned. The kelvin literal
// is split because a hex escape takes as many hex digits as follow, and the e of "elvin" is one.
INSTANTIATE_TEST_SUITE_P(
    Table, FindByTitle,
    ::testing::Values(
        FindCase{"exact", kTwo, "Call Bob", 1}, FindCase{"none", kTwo, "Call", -1},
        FindCase{"case_and_space", kTwo, "\tcall BOB\n", 1},
        FindCase{"stored_text_is_trimmed_too", {{"  padded  ", false}}, "padded", 0},
        FindCase{"unicode_lower_case", {{"\xC3\x89T\xC3\x89", false}}, "\xC3\xA9t\xC3\xA9", 0},
        FindCase{"kelvin_sign_matches_k",
                 {{"\xE2\x84\xAA"
                   "elvin",
                   false}},
                 "kelvin",
                 0},
        FindCase{"greek",
                 {{"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", false}},
                 "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1",
                 0},
        FindCase{"ideographic_and_nbsp_trimmed", {{"\xE3\x80\x80task\xC2\xA0", false}}, "task", 0},
        FindCase{"zero_width_space_not_trimmed", {{"task\xE2\x80\x8B", false}}, "task", -1},
        FindCase{"inner_space_matters", kTwo, "callbob", -1},
        FindCase{"first_match_wins", {{"x", false}, {"X", true}, {" x ", false}}, "x", 0},
        FindCase{"empty_title_matches_a_blank_text", {{"a", false}, {" \t", false}}, "  ", 1},
        FindCase{"empty_title_without_blank_text", kTwo, "", -1},
        FindCase{"empty_list", {}, "x", -1}),
    test::CaseName());

}  // namespace
}  // namespace todo
