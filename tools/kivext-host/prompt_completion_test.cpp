/*
 * Runs CompletePrompt over a table of lines against a small fixed set of commands and tools,
 * comparing the completed text and the number of candidates. Both are needed: an unchanged line
 * can mean that nothing fits or that several names fit and share no more letters.
 */
#include "prompt_completion.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext_host {
namespace {

const std::vector<Registration> kCommands = {{"todo", "", ""}, {"toggle", "", ""}};
// The first tool announces three keys, two of which contain "title", so a match anywhere but at
// the start of a key would show up as an extra candidate. The second has a null schema, which must
// give no keys.
const std::vector<Registration> kTools = {
    {"todo_manage", "",
     R"({"properties":{"action":{"type":"string"},"new_title":{"type":"string"},)"
     R"("title":{"type":"string"}},"type":"object"})"},
    {"echo", "", "null"}};

struct CompleteCase {
  const char* name;
  std::string line;
  std::string want;
  std::size_t candidates;
};

void PrintTo(const CompleteCase& row, std::ostream* os) {
  *os << row.name;
}

class CompletePromptTest : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CompletePromptTest, CompletesWhatTheExtensionRegistered) {
  const auto& c = GetParam();
  const Completion got = CompletePrompt(c.line, kCommands, kTools);
  EXPECT_EQ(got.text, c.want);
  EXPECT_EQ(got.candidates.size(), c.candidates);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompletePromptTest,
    ::testing::Values(CompleteCase{"command_whole", "/tod", "/todo ", 1},
                      CompleteCase{"command_common_part", "/to", "/to", 2},
                      CompleteCase{"command_none", "/x", "/x", 0},
                      CompleteCase{"host_verb", ":st", ":stats ", 1},
                      CompleteCase{"tool_verbs", ":to", ":tool", 2},
                      CompleteCase{"tool_name", ":tool to", ":tool todo_manage ", 1},
                      CompleteCase{"direct_tool_name", ":tool! e", ":tool! echo ", 1},
                      CompleteCase{"first_key", R"(:tool todo_manage {"ac)",
                                   R"(:tool todo_manage {"action":)", 1},
                      CompleteCase{"next_key", R"(:tool todo_manage {"action":"add", "ti)",
                                   R"(:tool todo_manage {"action":"add", "title":)", 1},
                      CompleteCase{"keys_with_a_common_part", R"(:tool todo_manage {")",
                                   R"(:tool todo_manage {")", 3},
                      CompleteCase{"inside_a_value", R"(:tool todo_manage {"action":"ad)",
                                   R"(:tool todo_manage {"action":"ad)", 0},
                      CompleteCase{"tool_without_schema", R"(:tool echo {"t)", R"(:tool echo {"t)",
                                   0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext_host
