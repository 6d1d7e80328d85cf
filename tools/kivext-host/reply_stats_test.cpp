/*
 * Feeds reply times through Add and compares the whole of what Lines returns, which pins wording,
 * column widths and key order together.
 */
#include "reply_stats.hpp"

#include <gtest/gtest.h>

namespace kivext_host {
namespace {

using std::chrono::milliseconds;

PendingRequest request(std::string type, std::string name) {
  return PendingRequest{std::move(type), std::move(name), {}};
}

TEST(ReplyStatsTest, GivesCountMedianAndWorstPerFrameTypeAndPerRequest) {
  ReplyStats stats;
  EXPECT_TRUE(stats.empty());
  for (int ms : {5, 1, 9}) stats.Add(request("tool_call", "todo_manage"), milliseconds(ms));
  // Under tool_call the sorted times are now 1, 5, 9 and 40: for an even count the median is the
  // upper of the middle two, 9, not their mean of 7.
  stats.Add(request("tool_call", "other"), milliseconds(40));
  stats.Add(request("command_invoked", "todo"), milliseconds(2));
  EXPECT_EQ(stats.Lines(), (std::vector<std::string>{
                               "command_invoked   1 reply, median 2 ms, worst 2 ms",
                               "tool_call         4 replies, median 9 ms, worst 40 ms",
                               "/todo             1 reply, median 2 ms, worst 2 ms",
                               "tool other        1 reply, median 40 ms, worst 40 ms",
                               "tool todo_manage  3 replies, median 5 ms, worst 9 ms",
                           }));
}

}  // namespace
}  // namespace kivext_host
