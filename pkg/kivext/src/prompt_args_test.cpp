// The host's one text after a command, filling its named arguments.
#include <kivext/prompt_args.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kivext {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Each row goes through PromptArgsFromText, which cuts one word per declared argument and gives
// the last one what remains: for "x y z  w\tv", x and y are cut off and c gets "z  w\tv".
TEST(PromptArgsFromText, WordsFillTheArgumentsInOrderTheLastTakingTheRest) {
  const std::vector<PromptArgument> three = {{"a", "", true}, {"b", "", false}, {"c", "", false}};
  // Words go by position, not by need: a lone "x" fills the optional a, and b, though required, is
  // then reported missing.
  const std::vector<PromptArgument> oneRequiredLast = {{"a", "", false}, {"b", "", true}};
  const struct {
    const char* name;
    std::vector<PromptArgument> declared;
    std::string text;
    // In declared order, with no entry for an argument the text did not reach; not looked at when
    // error is set.
    Values want;
    std::string error;  // empty: none
  } cases[] = {
      {"one word each", three, "x y z", {{"a", "x"}, {"b", "y"}, {"c", "z"}}, ""},
      {"the last takes the rest, its spacing kept",
       three,
       "x y z  w\tv",
       {{"a", "x"}, {"b", "y"}, {"c", "z  w\tv"}},
       ""},
      {"tabs and line feeds part words",
       three,
       "x\ty\nz",
       {{"a", "x"}, {"b", "y"}, {"c", "z"}},
       ""},
      {"spacing around is not the arguments'", three, "  x   y  ", {{"a", "x"}, {"b", "y"}}, ""},
      {"fewer words: the later ones absent", three, "x", {{"a", "x"}}, ""},
      {"no words: a required one is missing", three, "", {}, R"(missing required argument "a")"},
      {"a required one after an optional one",
       oneRequiredLast,
       "x",
       {},
       R"(missing required argument "b")"},
      {"one argument takes the whole text",
       {{"q", "", true}},
       " what is  this? ",
       {{"q", "what is  this?"}},
       ""},
      {"no arguments: the text is ignored", {}, "anything", {}, ""},
      {"bytes past ASCII are word bytes",
       three,
       "caf\xc3\xa9 \xff",
       {{"a", "caf\xc3\xa9"}, {"b", "\xff"}},
       ""},
  };
  for (const auto& c : cases) {
    Result<PromptArgs> got = PromptArgsFromText(c.declared, c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
      // A failed result holds no arguments to compare.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
    // Comparing the whole list also tells an absent argument from one present with an empty value,
    // which Get alone would not.
    EXPECT_EQ(got->All(), c.want) << c.name;
  }
}

TEST(PromptArgs, GetAndHasByName) {
  // A repeated name keeps both entries; Get searches from the back, so it meets "2" first.
  const PromptArgs args(Values{{"a", "1"}, {"empty", ""}, {"a", "2"}});
  EXPECT_EQ(args.Get("a"), "2");  // the later of two
  EXPECT_TRUE(args.Has("empty"));
  // The same answer as for the absent b below, so only Has tells the two apart.
  EXPECT_EQ(args.Get("empty"), "");
  EXPECT_FALSE(args.Has("b"));
  EXPECT_EQ(args.Get("b"), "");
}

}  // namespace
}  // namespace kivext
