#include "json_extent.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kivext_host {
namespace {

struct ExtentCase {
  const char* name;
  std::string text;
  std::size_t start;  // where the value's opening bracket stands
  std::size_t end;    // just past its close; text.size() when open
  JsonOpen open;
};

void PrintTo(const ExtentCase& row, std::ostream* os) {
  *os << row.name;
}

class JsonExtentTest : public ::testing::TestWithParam<ExtentCase> {};

// The prompt goes on to the next line while this says the JSON is open, and the log folds a
// frame where it says the JSON ends: a quote or bracket inside a string counts for neither.
TEST_P(JsonExtentTest, EndsWhereTheValueCloses) {
  const auto& c = GetParam();
  const JsonExtent got = ScanJsonValue(c.text, c.start);
  EXPECT_EQ(got.end, c.end) << c.text;
  EXPECT_EQ(got.open, c.open) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonExtentTest,
    ::testing::Values(
        ExtentCase{"flat_object", R"({"a":1} tail)", 0, 7, JsonOpen::kClosed},
        ExtentCase{"from_a_start_inside", R"(:tool t {"a":[1,2]}  <- x)", 8, 19, JsonOpen::kClosed},
        ExtentCase{"nested", R"({"a":{"b":[{}]}}x)", 0, 16, JsonOpen::kClosed},
        ExtentCase{"brackets_in_a_string", R"({"a":"}]{["})", 0, 12, JsonOpen::kClosed},
        ExtentCase{"escaped_quote_keeps_the_string", R"({"a":"x\"}"} more)", 0, 12,
                   JsonOpen::kClosed},
        ExtentCase{"escaped_quote_then_open", R"({"a":"x\"})", 0, 10, JsonOpen::kInString},
        ExtentCase{"escaped_backslash_ends_before_the_quote", R"({"a":"x\\"} more)", 0, 11,
                   JsonOpen::kClosed},
        ExtentCase{"backslashes_three_then_quote", R"({"a":"\\\"}"})", 0, 13, JsonOpen::kClosed},
        ExtentCase{"backslashes_four_then_quote", R"({"a":"\\\\"})", 0, 12, JsonOpen::kClosed},
        ExtentCase{"unicode_escape", R"({"a":"\u0022}"})", 0, 15, JsonOpen::kClosed},
        ExtentCase{"open_brace", R"({"a":[1,)", 0, 8, JsonOpen::kNested},
        ExtentCase{"open_string", R"({"a":"b)", 0, 7, JsonOpen::kInString},
        ExtentCase{"ends_on_a_backslash", R"({"a":"b\)", 0, 8, JsonOpen::kInString},
        ExtentCase{"array_value", R"([1,[2],"]"] x)", 0, 11, JsonOpen::kClosed},
        ExtentCase{"string_before_start_ignored", R"(" {"a":1})", 2, 9, JsonOpen::kClosed}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext_host
