/*
 * Checks the form of session ids and how the session table looks up, removes, bounds and expires
 * its entries. Random sources and time points are passed in, so a failing or repeating source and
 * a minute of idleness need no waiting. The table's Data is an int here, which the expiry test
 * uses as a busy mark.
 */
#include "http_sessions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kivext_mcp {
namespace {

using Table = SessionTable<int>;
using Clock = Table::Clock;

TEST(SessionIdTest, Has128RandomBitsAsHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = NewSessionId(SystemRandom);
    ASSERT_TRUE(id.ok());
    ASSERT_EQ(id->size(), 32U);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so a full count means no id came twice.
  EXPECT_EQ(seen.size(), 1000U);
}

TEST(SessionIdTest, FailsWithoutRandomBytes) {
  EXPECT_FALSE(NewSessionId([](unsigned char*, std::size_t) { return false; }).ok());
  EXPECT_FALSE(NewSessionId(RandomSource{}).ok());
}

TEST(SessionTableTest, FindsByIdAndByKeyUntilRemoved) {
  Table t(4, SystemRandom);
  const auto now = Clock::now();
  auto a = t.Create(now);
  auto b = t.Create(now);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE((*a)->key, (*b)->key);
  EXPECT_EQ(t.Find((*a)->id), *a);
  EXPECT_EQ(t.FindKey((*b)->key), *b);
  // Copied before Remove, which frees the entry that *a points to.
  const std::string id = (*a)->id;
  const auto key = (*a)->key;
  t.Remove(key);
  EXPECT_EQ(t.Find(id), nullptr);
  EXPECT_EQ(t.FindKey(key), nullptr);
  EXPECT_EQ(t.size(), 1U);
  // A key is never given again, so late frames of an ended session reach no new one.
  auto c = t.Create(now);
  ASSERT_TRUE(c.ok());
  EXPECT_GT((*c)->key, (*b)->key);
}

TEST(SessionTableTest, RefusesPastItsBound) {
  Table t(2, SystemRandom);
  ASSERT_TRUE(t.Create(Clock::now()).ok());
  ASSERT_TRUE(t.Create(Clock::now()).ok());
  auto third = t.Create(Clock::now());
  ASSERT_FALSE(third.ok());
  EXPECT_NE(third.error().message.find("limit of 2 sessions"), std::string::npos);
}

TEST(SessionTableTest, SurvivesARandomSourceThatRepeatsItself) {
  // Each id from this source is "07" sixteen times over, so the second Create finds it taken on
  // all its attempts and gives up.
  Table t(8, [](unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 7;
    return true;
  });
  ASSERT_TRUE(t.Create(Clock::now()).ok());
  EXPECT_FALSE(t.Create(Clock::now()).ok());
  EXPECT_EQ(t.size(), 1U);
}

TEST(SessionTableTest, ExpiresIdleSessionsThatNothingHolds) {
  Table t(8, SystemRandom);
  const auto start = Clock::now();
  auto idle = *t.Create(start);
  auto busy = *t.Create(start);
  auto fresh = *t.Create(start + std::chrono::seconds(50));
  busy->data = 1;  // a call in flight
  // At 60 s, idle and busy have both reached the limit exactly, which counts as expired; the
  // predicate holds busy back, and fresh has been unused for only 10 s.
  const auto expired = t.Expired(start + std::chrono::seconds(60), std::chrono::seconds(60),
                                 [](const Table::Entry& e) { return e.data != 0; });
  ASSERT_EQ(expired.size(), 1U);
  EXPECT_EQ(expired.front(), idle->key);
  (void)fresh;
}

}  // namespace
}  // namespace kivext_mcp
