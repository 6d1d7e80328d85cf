/*
 * Pins both products of the argument table: the schema text, byte for byte, and what
 * decodeToolArgs makes of raw JSON. Each decoding row expects either a whole toolArgs or a piece
 * of the error message, so wording that names the failing field is checked without fixing the full
 * text.
 */
#include "tool_args.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace todo {
namespace {

// Keys are in byte order at each level, so "new_title" comes before "title", but the enum keeps
// the order of kToolActions. A new action or argument changes this text.
const std::string kSchema =
    R"({"properties":{"action":{"enum":["list","add","complete","edit","remove"],"type":"string"},)"
    R"("new_title":{"type":"string"},"title":{"type":"string"}},"required":["action"],)"
    R"("type":"object"})";

TEST(ToolSchema, IsTheExactBytes) {
  // Checks the expected text itself, so an edit to kSchema must change this count as well.
  EXPECT_EQ(kSchema.size(), 186u);
  EXPECT_EQ(toolSchema(), kSchema);
}

struct ArgsCase {
  const char* name;
  std::string raw;
  std::optional<toolArgs> want;  // nullopt: an error whose text holds wantError
  std::string wantError = "";
};

class DecodeArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(DecodeArgs, FollowsTheReaderRules) {
  auto got = decodeToolArgs(kivext::RawJSON(GetParam().raw));
  // An empty want selects the error branch; a row whose arguments decode to three empty strings
  // needs toolArgs{} instead.
  if (GetParam().want) {
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, *GetParam().want);
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message.find(GetParam().wantError), std::string::npos)
        << got.error().message;
  }
}

// In later_null_keeps_the_text the key comes twice and the null leaves the earlier "t" in place.
// The absent row passes no bytes at all, which is an error, unlike the text null. Spaces inside a
// value survive decoding; the tool trims titles later.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeArgs,
    ::testing::Values(
        ArgsCase{"all_fields", R"({"action":"edit","title":"a","new_title":"b"})",
                 toolArgs{"edit", "a", "b"}},
        ArgsCase{"keys_without_case", R"({"ACTION":"add","Title":"t","NEW_TITLE":"n"})",
                 toolArgs{"add", "t", "n"}},
        ArgsCase{"unknown_keys_ignored", R"({"action":"list","extra":{"deep":[1,2]}})",
                 toolArgs{"list", "", ""}},
        ArgsCase{"null_fields_left_empty", R"({"action":null,"title":null})", toolArgs{}},
        ArgsCase{"later_null_keeps_the_text", R"({"title":"t","title":null})",
                 toolArgs{"", "t", ""}},
        ArgsCase{"null_arguments", "null", toolArgs{}},
        ArgsCase{"spaces_kept_in_values", " { \"title\" : \" t \" } ", toolArgs{"", " t ", ""}},
        ArgsCase{"absent", "", std::nullopt, "offset 0"},
        ArgsCase{"string", R"("list")", std::nullopt, "args: expected object, found string"},
        ArgsCase{"array", "[]", std::nullopt, "args: expected object, found array"},
        ArgsCase{"number_as_title", R"({"action":"add","title":5})", std::nullopt,
                 "args.title: expected string, found number"},
        ArgsCase{"bool_as_action", R"({"action":true})", std::nullopt,
                 "args.action: expected string, found boolean"},
        ArgsCase{"object_as_new_title", R"({"new_title":{}})", std::nullopt,
                 "args.new_title: expected string, found object"}),
    test::CaseName());

}  // namespace
}  // namespace todo
