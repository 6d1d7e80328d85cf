/*
 * Enters the lines of each case one after another, as at the prompt, and checks the joined line
 * and how its JSON stands at the end. Each line but the last must leave the JSON open, so a case
 * also fails when the value closes too early.
 */
#include "prompt_continuation.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace kivext_host {
namespace {

struct ContinuationCase {
  const char* name;
  std::vector<std::string> lines;  // entered one after another
  JsonOpen open;                   // how the JSON stands after the last one
  std::string joined;
};

void PrintTo(const ContinuationCase& row, std::ostream* os) {
  *os << row.name;
}

class PromptContinuationTest : public ::testing::TestWithParam<ContinuationCase> {};

TEST_P(PromptContinuationTest, JoinsTheLinesUntilTheJsonCloses) {
  const auto& c = GetParam();
  std::string line = c.lines.front();
  for (std::size_t i = 1; i < c.lines.size(); ++i) {
    // Stops the case at once, because joining more lines to a closed value would only produce
    // misleading failures below.
    ASSERT_NE(OpenJsonAt(line), JsonOpen::kClosed) << "closed before line " << i << ": " << line;
    line = ContinuePromptLine(line, c.lines[i]);
  }
  EXPECT_EQ(OpenJsonAt(line), c.open);
  EXPECT_EQ(line, c.joined);
}

// In brace_left_open the first two joins fall inside the object and the third inside the array, so
// each adds one space and the result ends in "[2, 3]}". In the string case the first line ends
// after "one, so the join writes \n as two characters, which the raw literal shows as typed. The
// escaped quote in the event's text must not end its string, or the brace after it would be
// counted.
INSTANTIATE_TEST_SUITE_P(
    Table, PromptContinuationTest,
    ::testing::Values(
        ContinuationCase{
            "one_line", {R"(:tool t {"a":1})"}, JsonOpen::kClosed, R"(:tool t {"a":1})"},
        ContinuationCase{"brace_left_open",
                         {":tool t {", R"("a":1,)", R"("b":[2,)", "3]}"},
                         JsonOpen::kClosed,
                         R"(:tool t { "a":1, "b":[2, 3]})"},
        ContinuationCase{"bracket_open", {":tool! t [1,"}, JsonOpen::kNested, ":tool! t [1,"},
        ContinuationCase{"braces_in_a_string_count_for_nothing",
                         {R"(:event e {"text":"}{ \" }"})"},
                         JsonOpen::kClosed,
                         R"(:event e {"text":"}{ \" }"})"},
        ContinuationCase{"a_string_across_lines_holds_the_break",
                         {R"(:intercept k {"text":"one)", R"(two"})"},
                         JsonOpen::kClosed,
                         R"(:intercept k {"text":"one\ntwo"})"},
        ContinuationCase{
            "open_string", {R"(:tool t {"a":"x)"}, JsonOpen::kInString, R"(:tool t {"a":"x)"},
        // Only the JSON verbs go on: a command's text or a turn is whole as typed.
        ContinuationCase{"command_text", {"/todo {"}, JsonOpen::kClosed, "/todo {"},
        ContinuationCase{"turn_text", {":turn {"}, JsonOpen::kClosed, ":turn {"},
        ContinuationCase{"verb_without_name", {":tools {"}, JsonOpen::kClosed, ":tools {"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext_host
