// Result and Error: reading what is not there stops the process loudly in every build,
// value_or, and the codes beside the messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <kivext/result.hpp>

namespace {

using kivext::Error;
using kivext::ErrorCode;
using kivext::Result;
using kivext::Status;

Result<std::string> failed() {
  return Error{"no such todo", ErrorCode::kDecode};
}

// The death tests run in a fresh process each, so a pool thread of another test cannot hold
// a lock the child needs.
class ResultDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ResultDeathTest, ReadingWhatIsNotThereStopsTheProcessNamingTheError) {
  struct Case {
    const char* name;
    void (*access)();
    const char* says;
  };
  const Case cases[] = {
      {"value of a failed Result", [] { (void)failed().value(); },
       "value of a failed Result: no such todo"},
      {"operator* of a failed Result", [] { (void)*failed(); },
       "value of a failed Result: no such todo"},
      {"operator-> of a failed Result", [] { (void)failed()->size(); },
       "value of a failed Result: no such todo"},
      {"value of a const failed Result",
       [] {
         const Result<int> r = Error{"gone"};
         (void)r.value();
       },
       "value of a failed Result: gone"},
      {"error of a good Result", [] { (void)Result<int>(3).error(); },
       "error\\(\\) of a Result that holds a value"},
      {"error of a good Status", [] { (void)Status().error(); },
       "error\\(\\) of a Status that holds none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.access(), c.says);
  }
}

TEST(Result, ValueOrGivesTheValueOrTheFallback) {
  EXPECT_EQ(Result<int>(7).value_or(1), 7);
  EXPECT_EQ(Result<int>(Error{"x"}).value_or(1), 1);
  EXPECT_EQ(failed().value_or("none"), "none");
  const Result<std::string> good = std::string("kept");
  EXPECT_EQ(good.value_or("none"), "kept");
  EXPECT_EQ(good.value(), "kept");  // the const form copies, it does not move out
  // From a temporary the value is moved out, so a move-only type works.
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  std::unique_ptr<int> p = std::move(owned).value_or(nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 5);
  EXPECT_EQ(Result<std::unique_ptr<int>>(Error{"x"}).value_or(nullptr), nullptr);
}

TEST(Error, CodeDefaultsToOtherAndTakesPartInEquality) {
  const Error plain{"boom"};
  EXPECT_EQ(plain.code, ErrorCode::kOther);
  EXPECT_EQ(plain.what(), "boom");
  EXPECT_EQ(plain, (Error{"boom", ErrorCode::kOther}));
  EXPECT_NE(plain, (Error{"boom", ErrorCode::kIO}));
}

TEST(Error, EachCodeHasItsOwnName) {
  struct Case {
    ErrorCode code;
    const char* name;
  };
  const Case cases[] = {
      {ErrorCode::kOther, "other"},
      {ErrorCode::kEndOfInput, "end of input"},
      {ErrorCode::kTimedOut, "timed out"},
      {ErrorCode::kTooLong, "too long"},
      {ErrorCode::kIO, "I/O"},
      {ErrorCode::kDecode, "decode"},
      {ErrorCode::kEncode, "encode"},
  };
  for (const Case& c : cases) EXPECT_EQ(kivext::ErrorCodeName(c.code), c.name);
}

}  // namespace
