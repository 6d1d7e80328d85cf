/*
 * Checks LineSplitter by feeding it chunks and comparing what its callbacks received, in order,
 * with what is expected. A table run under a small limit covers line ends, carriage returns and
 * chunk borders; separate tests cover the full limit and the kept head.
 */
#include "extproto/line_splitter.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace extproto {
namespace {

// Records the splitter's output as "line:..." and "overlong:N".
struct Recorder {
  std::vector<std::string> got;
  LineSplitter splitter;
  // Both callbacks capture this, so a Recorder must stay where it was built; a copy's splitter
  // would still write to the first one's got.
  explicit Recorder(std::size_t max)
      : splitter([this](std::string_view l) { got.push_back("line:" + std::string(l)); },
                 [this](std::size_t n) { got.push_back("overlong:" + std::to_string(n)); }, max) {}
};

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> want;
};

// Names the row in test output.
void PrintTo(const SplitCase& row, std::ostream* os) {
  *os << row.name;
}

class LineSplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitterTest, SplitsAsTheRuntimeReads) {
  // With a limit of 8, the row of 12345678, a carriage return and a line feed counts 9 bytes and
  // is over-long.
  Recorder r(8);
  for (const auto& chunk : GetParam().chunks) r.splitter.Feed(chunk);
  r.splitter.Finish();
  EXPECT_EQ(r.got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSplitterTest,
    ::testing::Values(
        SplitCase{"two_lines", {"a\nbc\n"}, {"line:a", "line:bc"}},
        SplitCase{"crlf", {"a\r\nb\r\r\n"}, {"line:a", "line:b\r"}},
        SplitCase{"empty_lines", {"\n\n"}, {"line:", "line:"}},
        SplitCase{"last_line_without_feed", {"a\nbc"}, {"line:a", "line:bc"}},
        // A carriage return goes only with the line feed after it.
        SplitCase{"cr_of_a_last_line_without_feed_stays", {"a\nb\r"}, {"line:a", "line:b\r"}},
        SplitCase{"lone_cr_in_the_middle_stays", {"a\rb\n"}, {"line:a\rb"}},
        SplitCase{"cr_and_feed_in_two_chunks", {"a\r", "\nb\n"}, {"line:a", "line:b"}},
        SplitCase{"split_across_chunks", {"ab", "c", "\nd", "\n"}, {"line:abc", "line:d"}},
        SplitCase{"at_the_limit", {"12345678\n"}, {"line:12345678"}},
        SplitCase{"one_past_the_limit", {"123456789\nok\n"}, {"overlong:9", "line:ok"}},
        SplitCase{"carriage_return_counts", {"12345678\r\nok\n"}, {"overlong:9", "line:ok"}},
        SplitCase{
            "overlong_in_pieces", {"12345", "67890", "abc", "\nok\n"}, {"overlong:13", "line:ok"}},
        SplitCase{"overlong_at_the_end", {"ok\n1234567890"}, {"line:ok", "overlong:10"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LineSplitterMemoryTest, AnOverlongLineIsNotHeld) {
  Recorder r(kMaxLineBytes);
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 12; ++i) r.splitter.Feed(chunk);  // 12 MiB, three times the bound
  r.splitter.Feed("\n{\"type\":\"ready\"}\n");
  r.splitter.Finish();
  // 12 shifted left by 20 is 12582912, all the x bytes fed without the line feed; the ready line
  // after it shows that splitting resumes.
  const std::vector<std::string> want = {"overlong:" + std::to_string(12u << 20),
                                         "line:{\"type\":\"ready\"}"};
  EXPECT_EQ(r.got, want);
}

TEST(LineSplitterMemoryTest, TheLongestReadableLineIsDelivered) {
  Recorder r(kMaxLineBytes);
  r.splitter.Feed(std::string(kMaxLineBytes, 'y') + "\n");
  ASSERT_EQ(r.got.size(), 1u);
  // The 5 is the length of the prefix Recorder puts before the line.
  EXPECT_EQ(r.got[0].size(), 5 + kMaxLineBytes);
}

TEST(LineSplitterMemoryTest, AnOverlongLinesHeadIsKeptForItsReport) {
  std::vector<std::string> heads;
  LineSplitter* self = nullptr;
  LineSplitter splitter([](std::string_view) {},
                        [&](std::size_t) { heads.emplace_back(self->overlongHead()); }, 10, 4);
  // The callback reaches the splitter through self, so this must come before the first Feed.
  self = &splitter;
  splitter.Feed("abc");
  // With abc held, ten more bytes make 13, past the limit of 10, so d alone fills the head to
  // abcd. Later xy and 20 z make 22 bytes, and Finish reports that line with the head xyzz.
  splitter.Feed("defghijklm\nshort\nxy");
  splitter.Feed(std::string(20, 'z'));
  splitter.Finish();
  EXPECT_EQ(heads, (std::vector<std::string>{"abcd", "xyzz"}));
}

}  // namespace
}  // namespace extproto
