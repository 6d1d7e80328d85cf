/*
 * Runs two tables of cases and one single test against UriTemplate. The first table parses a
 * template that must be accepted, matches one URI against it and compares the whole optional list,
 * so the order of the variables counts as well as their values. The second hands Parse a text it
 * must refuse and looks for a fragment of the error message.
 */
#include "uri_template.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivext::mcp {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

struct MatchCase {
  // Ends up in the test's own name through the lambda at the table's end, so it must be unique in
  // the table and hold only characters GoogleTest takes in a name.
  const char* name;
  const char* tmpl;
  std::string uri;
  // An empty list is not the same as nothing: LiteralOnly wants a match that fills no variables.
  std::optional<Vars> want;  // nothing: no match
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of the struct's raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.name;
}

class UriTemplateMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UriTemplateMatch, GivesTheVariablesOrNothing) {
  const MatchCase& c = GetParam();
  auto t = UriTemplate::Parse(c.tmpl);
  // Must stop the test here, since the next line reaches into the result.
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->Match(c.uri), c.want);
}

// BacktracksPastAnEarlyLiteral: cutting at the first "-x/" would leave b with "q-x/r", which a
// simple value may not hold, so the cut moves to the second and a becomes "p-x/q". In
// TheLiteralAfterAVariableIsFoundWhereItFits a stops at the first dot, while b runs on to "q.r"
// because ".end" has to finish the URI. AnOverLongUri is 8196 bytes, four past the bound.
// ManyWaysToCutEndInTime never finds its final 'y'; trying each way to place the five inner
// literals among 4000 would practically never return.
INSTANTIATE_TEST_SUITE_P(
    Table, UriTemplateMatch,
    ::testing::Values(
        MatchCase{"OneVariable", "test://template/{id}/data", "test://template/123/data",
                  Vars{{"id", "123"}}},
        MatchCase{"LiteralOnly", "todo://list", "todo://list", Vars{}},
        MatchCase{"LiteralOnlyOtherUri", "todo://list", "todo://lists", std::nullopt},
        MatchCase{"TwoVariables", "db://{table}/{row}", "db://users/7",
                  Vars{{"table", "users"}, {"row", "7"}}},
        MatchCase{"VariableAtTheEnd", "file:///{name}", "file:///a.txt", Vars{{"name", "a.txt"}}},
        MatchCase{"AnEmptyValueIsNoMatch", "test://template/{id}/data", "test://template//data",
                  std::nullopt},
        MatchCase{"ASimpleValueHoldsNoSlash", "test://template/{id}/data",
                  "test://template/1/2/data", std::nullopt},
        MatchCase{"ASimpleValueHoldsNoQuery", "file:///{name}", "file:///a?b", std::nullopt},
        MatchCase{"AReservedValueHoldsSlashes", "file:///{+path}", "file:///a/b/c.txt",
                  Vars{{"path", "a/b/c.txt"}}},
        MatchCase{"PercentEncodingIsDecoded", "test://template/{id}/data",
                  "test://template/a%20b%2Fc/data", Vars{{"id", "a b/c"}}},
        MatchCase{"ABrokenPercentStaysAsItIs", "test://template/{id}/data",
                  "test://template/50%/data", Vars{{"id", "50%"}}},
        MatchCase{"AReservedValueIsNotDecoded", "file:///{+path}", "file:///a%20b",
                  Vars{{"path", "a%20b"}}},
        MatchCase{"TheLiteralAfterAVariableIsFoundWhereItFits", "x://{a}.{b}.end", "x://p.q.r.end",
                  Vars{{"a", "p"}, {"b", "q.r"}}},
        MatchCase{"BacktracksPastAnEarlyLiteral", "x://{+a}-x/{b}", "x://p-x/q-x/r",
                  Vars{{"a", "p-x/q"}, {"b", "r"}}},
        MatchCase{"ALongerUriThanTheTemplate", "test://template/{id}/data",
                  "test://template/1/data/more", std::nullopt},
        MatchCase{"AnotherScheme", "test://template/{id}/data", "tests://template/1/data",
                  std::nullopt},
        MatchCase{"APrefixOfTheTemplate", "test://template/{id}/data", "test://template/1",
                  std::nullopt},
        MatchCase{"AnOverLongUri", "x://{+a}", "x://" + std::string(kMaxUriBytes, 'a'),
                  std::nullopt},
        MatchCase{"ManyWaysToCutEndInTime", "x://{+a}x{+b}x{+c}x{+d}x{+e}x{+f}y",
                  "x://" + std::string(4000, 'x'), std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

struct ParseCase {
  const char* name;
  std::string tmpl;
  const char* why;  // in the error
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class UriTemplateParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UriTemplateParse, RefusesWithWhy) {
  auto t = UriTemplate::Parse(GetParam().tmpl);
  ASSERT_FALSE(t.ok());
  // Only a fragment is compared, so the wording around it may change freely; the full message is
  // printed when it is not found.
  EXPECT_NE(t.error().message.find(GetParam().why), std::string::npos) << t.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UriTemplateParse,
    ::testing::Values(ParseCase{"UnclosedBrace", "x://{id", "not closed"},
                      ParseCase{"StrayCloser", "x://id}", "closes nothing"},
                      ParseCase{"EmptyExpression", "x://{}", "other than"},
                      ParseCase{"QueryOperator", "x://a{?q}", "other than"},
                      ParseCase{"ListOfNames", "x://{a,b}", "other than"},
                      ParseCase{"Modifier", "x://{a:3}", "other than"},
                      ParseCase{"AdjacentExpressions", "x://{a}{b}", "nothing between"},
                      ParseCase{"NameTwice", "x://{a}/{a}", "named twice"},
                      ParseCase{"TooManyExpressions",
                                [] {
                                  // Forty different names, each followed by a slash, so that
                                  // neither the rule on repeated names nor the one on adjacent
                                  // expressions can refuse the template before the count does.
                                  std::string s = "x://";
                                  for (int i = 0; i < 40; ++i) s += "{v" + std::to_string(i) + "}/";
                                  return s;
                                }(),
                                "more than"},
                      ParseCase{"OverLong", "x://" + std::string(kMaxUriBytes, 'a'),
                                "longer than"}),
    [](const auto& p) { return std::string(p.param.name); });

// A reserved variable is known by its bare name, without the '+', and literal text such as "db" is
// no variable.
TEST(UriTemplate, KnowsItsVariables) {
  auto t = UriTemplate::Parse("db://{table}/{+rest}");
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->HasVariable("table"));
  EXPECT_TRUE(t->HasVariable("rest"));
  EXPECT_FALSE(t->HasVariable("db"));
  EXPECT_EQ(t->text(), "db://{table}/{+rest}");
}

}  // namespace
}  // namespace kivext::mcp
