/*
 * Checks how an object key is matched to a list of field names: an exact match is preferred, then
 * one that ignores case. The table runs through MatchField, which returns an index, and the last
 * test calls the underlying EqualFold directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/json/reader.hpp>

namespace kivext::json {
namespace {

// The order of fields matters, since want is an index into them, or -1 for no match.
struct MatchCase {
  const char* name;
  std::string_view key;
  std::vector<std::string_view> fields;
  int want;
};

// With the fields ID and id, the key "id" gives 1, because exact matches are sought in all fields
// first; "Id" matches neither exactly and gives 0, the first that folds alike.
const MatchCase kMatchCases[] = {
    {"Exact", "id", {"type", "id"}, 1},
    {"UpperCase", "TYPE", {"type", "id"}, 0},
    {"MixedCase", "Panel_ID", {"type", "panel_id"}, 1},
    {"ExactBeatsEarlierFold", "id", {"ID", "id"}, 1},
    {"FirstFoldWins", "Id", {"ID", "id"}, 0},
    {"KelvinSign",
     "\xE2\x84\xAA"
     "ey",
     {"type", "key"},
     1},
    {"KelvinSignUpperField", "\xE2\x84\xAA", {"K"}, 0},
    {"LongS", "\xC5\xBFtop", {"stop"}, 0},
    {"LongSInsideWord",
     "tool_u\xC5\xBF"
     "e",
     {"tool_use"},
     0},
    {"AccentedLetter", "typ\xC3\xA9", {"type"}, -1},
    {"AngstromSign", "\xE2\x84\xAB", {"k", "a"}, -1},
    {"TruncatedKelvinSign", "\xE2\x84", {"k"}, -1},
    {"SmallSWithCaron", "\xC5\xA1", {"s"}, -1},
    {"Prefix", "typ", {"type"}, -1},
    {"Longer", "types", {"type"}, -1},
    {"NoFields", "type", {}, -1},
};

class MatchFieldTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchFieldTest, Matches) {
  EXPECT_EQ(MatchField(GetParam().key, GetParam().fields), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchFieldTest, testing::ValuesIn(kMatchCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Either argument may hold the non-ASCII form, as both sides are folded.
TEST(EqualFoldTest, SymmetricAndExactOutsideFolds) {
  EXPECT_TRUE(EqualFold("K", "\xE2\x84\xAA"));
  EXPECT_TRUE(EqualFold("\xE2\x84\xAA", "k"));
  EXPECT_TRUE(EqualFold("\xC5\xBF", "\xC5\xBF"));
  EXPECT_TRUE(EqualFold("\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("\xC3\xA9", "\xC3\x89"));  // only the listed folds apply
  EXPECT_FALSE(EqualFold("a", ""));
  EXPECT_FALSE(EqualFold("[", "{"));  // '[' and '{' differ by the case bit yet are no letters
}

}  // namespace
}  // namespace kivext::json
