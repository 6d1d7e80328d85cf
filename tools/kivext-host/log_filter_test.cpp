/*
 * Builds a filter from each row's words and checks whether it shows one sample log line. The
 * samples are a call, its result and a reply paired by id, so the rows can tell a frame's own id
 * from a pairing's.
 */
#include "log_filter.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext_host {
namespace {

struct FilterCase {
  const char* name;
  std::string words;
  std::string line;
  bool shown;
};

// Prints the row's name when a case fails.
void PrintTo(const FilterCase& row, std::ostream* os) {
  *os << row.name;
}

class LogFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterTest, ShowsTheLinesEveryWordMatches) {
  EXPECT_EQ(LogFilter(GetParam().words).Matches(GetParam().line), GetParam().shown);
}

const std::string kCall = R"(     12 ms > {"type":"tool_call","id":"3","name":"todo_manage"})";
const std::string kResult =
    R"(     20 ms < {"type":"tool_result","id":"3","content":[]}  <- tool todo_manage "3" 8 ms)";
// This frame has no id field, so id:13 can match only through the pairing, and id:1 must not match
// part of "13".
const std::string kPaired = R"(     20 ms < {"type":"panel_render"}  <- /todo "13" 8 ms)";

// all_words fails on its second word alone: the type matches, but the id is 3.
INSTANTIATE_TEST_SUITE_P(
    Table, LogFilterTest,
    ::testing::Values(FilterCase{"nothing_shows_all", "", kCall, true},
                      FilterCase{"type", "type:tool_call", kCall, true},
                      FilterCase{"type_is_whole", "type:tool", kCall, false},
                      FilterCase{"other_type", "type:tool_result", kCall, false},
                      FilterCase{"id", "id:3", kResult, true},
                      FilterCase{"id_is_whole", "id:1", kPaired, false},
                      FilterCase{"id_of_a_pairing", "id:13", kPaired, true},
                      FilterCase{"text", "todo_manage", kCall, true},
                      FilterCase{"all_words", "type:tool_call id:4", kCall, false},
                      FilterCase{"spaces_between_words", "  type:tool_call   id:3 ", kCall, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext_host
