/*
 * Checks the cleaning of pasted text by itself, through a table of raw and expected strings, and
 * then the decoder fed with reads cut at awkward places. Most decoder tests go through feedAll,
 * which carries unused bytes from one read to the next, and then compare what is left over with
 * what Take() returns. Take() also clears the cut mark, so cut() has to be read before it.
 */
#include "paste_decoder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace kivext_host {
namespace {

struct CleanCase {
  const char* name;
  std::string raw;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is shown by its name
// instead of a dump of its bytes.
void PrintTo(const CleanCase& row, std::ostream* os) {
  *os << row.name;
}

class CleanPastedTextTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanPastedTextTest, MakesOneLineOfText) {
  EXPECT_EQ(CleanPastedText(GetParam().raw), GetParam().want);
}

// In "a\r\r\nb" the first CR is a break by itself and the second pairs with the LF, hence two
// spaces. Some literals are split because a hex escape takes in every hex digit after it: "\xff"
// directly followed by b would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanPastedTextTest,
    ::testing::Values(CleanCase{"plain", "Buy milk", "Buy milk"},
                      CleanCase{"line_feed_is_a_space", "note\nddd", "note ddd"},
                      CleanCase{"crlf_is_one_space", "a\r\nb", "a b"},
                      CleanCase{"lone_cr_is_a_space", "a\rb", "a b"},
                      CleanCase{"cr_cr_lf_is_two", "a\r\r\nb", "a  b"},
                      CleanCase{"tab_is_a_space", "col1\tcol2", "col1 col2"},
                      CleanCase{"esc_and_c0_dropped", "a\x1b[31mb\x01\x7f", "a[31mb"},
                      CleanCase{"c1_dropped",
                                "a\xc2\x9b"
                                "b\xc2\x85",
                                "ab"},
                      CleanCase{"utf8_kept", "日本 › ✓ 👨‍👩‍👧",
                                "日本 › ✓ 👨‍👩‍👧"},
                      CleanCase{"invalid_bytes_replaced",
                                "a\xff"
                                "b",
                                "a\uFFFDb"},
                      CleanCase{"trailing_newline", "note\n", "note "}),
    [](const auto& row) { return std::string(row.param.name); });

// Feeds the reads one after the other as the key decoder does: unused bytes are offered again
// in front of the next read.
std::string feedAll(PasteDecoder& d, const std::vector<std::string>& reads, bool& ended) {
  std::string held;
  ended = false;
  for (const auto& r : reads) {
    held += r;
    const auto step = d.Feed(held);
    // Only what was taken goes away. A possible start of the end marker stays at the front of
    // held, so the next read completes it.
    held.erase(0, step.used);
    if (step.ended) {
      ended = true;
      break;
    }
  }
  return held;
}

TEST(PasteDecoderTest, EndMarkerSplitAcrossReads) {
  PasteDecoder d;
  bool ended = false;
  // The first read leaves ESC [ 2 unused, the second makes it ESC [ 2 0 1, and the third brings
  // the ~ that ends the paste.
  const std::string rest = feedAll(d, {"one\ntwo\x1b[2", "01", "~after"}, ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(rest, "after") << "bytes after the end marker are keys again";
  EXPECT_EQ(d.Take(), "one two");
}

TEST(PasteDecoderTest, AnEscThatIsNoEndMarkerIsDroppedNotHeld) {
  PasteDecoder d;
  bool ended = false;
  // ESC [ 2 is held until the x shows that it is no end marker. It is then pasted text: cleaning
  // drops the Esc and keeps the printable "[2".
  const std::string rest = feedAll(d, {"a\x1b[2", "x\x1b[201~"}, ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(d.Take(), "a[2x");
}

TEST(PasteDecoderTest, CutsAPastePastTheBound) {
  PasteDecoder d;
  const std::string big(kMaxPasteBytes + 10, 'x');
  auto step = d.Feed(big);
  // The ten bytes past the bound count as used too; left unused, they would be offered again with
  // every later read.
  EXPECT_EQ(step.used, big.size());
  step = d.Feed(kPasteEnd);
  EXPECT_TRUE(step.ended);
  EXPECT_TRUE(d.cut());
  EXPECT_EQ(d.Take().size(), kMaxPasteBytes);
  EXPECT_FALSE(d.cut()) << "the next paste starts afresh";
}

// At the bound and one byte past it, fed in the pieces a terminal's reads give: exactly the
// bound is whole and not cut; one more byte is.
struct BoundCase {
  const char* name;
  std::size_t bytes;  // pasted
  bool cut;
  std::size_t kept;
};

void PrintTo(const BoundCase& row, std::ostream* os) {
  *os << row.name;
}

class PasteBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PasteBoundTest, CutsOnlyPastTheBound) {
  const auto& c = GetParam();
  std::string all(c.bytes, 'x');
  all += kPasteEnd;
  std::vector<std::string> reads;
  // The bound is 256 times 4096, so in the first row the end marker arrives as a read of its own,
  // and in the second the last read holds one x and the marker.
  for (std::size_t at = 0; at < all.size(); at += 4096) reads.push_back(all.substr(at, 4096));
  PasteDecoder d;
  bool ended = false;
  EXPECT_EQ(feedAll(d, reads, ended), "");
  EXPECT_TRUE(ended);
  EXPECT_EQ(d.cut(), c.cut);
  EXPECT_EQ(d.Take(), std::string(c.kept, 'x'));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasteBoundTest,
    ::testing::Values(BoundCase{"exactly_the_bound", kMaxPasteBytes, false, kMaxPasteBytes},
                      BoundCase{"one_byte_past", kMaxPasteBytes + 1, true, kMaxPasteBytes}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext_host
