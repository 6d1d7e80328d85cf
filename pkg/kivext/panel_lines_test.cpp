// PanelLines: a render of lines encoded as they were added is byte for byte the render of the
// same lines given as a vector, however the lines were cut into pieces and however long.
#include <kivext/extension.hpp>
#include <kivext/panel_lines.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "piped_handle.hpp"

namespace kivext {
namespace {

using detail::PipedHandle;
using Line = std::vector<std::string>;  // one line, as the pieces it is added in

// Returns the bytes of the one frame that send writes, read on a thread of its own so that a
// frame longer than the pipe can be written. Only the frame's last byte is a line feed.
std::string oneFrame(PipedHandle& h, const std::function<void()>& send) {
  h.blockOutReads();
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.empty() || got.back() != '\n') {
      const ssize_t n = ::read(h.outReadEnd(), buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  send();
  reader.join();
  return got;
}

std::vector<Line> todoLikeLines(std::size_t n, std::size_t width) {
  std::vector<Line> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string text = "todo <" + std::to_string(i) + "> & \"more\"";
    text.resize(std::max(text.size(), width), 'x');
    out.push_back({i == 0 ? "\u203A " : "  ", i % 3 == 0 ? "\u2713" : "\u25A1", " ", text,
                   i % 3 == 0 ? "  (done)" : ""});
  }
  return out;
}

struct LinesCase {
  const char* name;
  std::vector<Line> lines;
};

const LinesCase kLinesCases[] = {
    {"no_lines_leaves_the_key_out", {}},
    {"one_empty_line", {Line{}}},
    {"escapes_and_invalid_bytes",
     {{"a<b>&"}, {"c\nd\t\x01"}, {"\"q\" \\"}, {"\xC3"}, {"\xED\xA0\x80"}, {"\xF0\x9F\x98\x80"}}},
    // A sequence is valid (or U+2028) only with the bytes of the next piece: the line counts.
    {"sequence_cut_between_pieces",
     {{"\xE2\x80", "\xA8"}, {"\xE2", "\x96\xA1", " x"}, {"caf\xC3", "\xA9"}, {"\xE2\x96", ""}}},
    {"ten_thousand_todo_lines", todoLikeLines(10000, 30)},
    {"lines_longer_than_a_pipe", todoLikeLines(3, 200 * 1024)},
};

class PanelLinesTable : public testing::TestWithParam<LinesCase> {};

TEST_P(PanelLinesTable, RenderIsTheRenderOfTheJoinedLines) {
  const LinesCase& c = GetParam();
  std::vector<std::string> joined;
  PanelLines lines;
  for (const Line& pieces : c.lines) {
    std::string& line = joined.emplace_back();
    for (const std::string& piece : pieces) line += piece;
    if (pieces.size() == 1) {
      lines.Add(pieces[0]);
      continue;
    }
    // Up to five pieces, the missing ones empty: an empty piece adds nothing to a line.
    ASSERT_LE(pieces.size(), 5u);
    const auto piece = [&](std::size_t i) {
      return i < pieces.size() ? std::string_view(pieces[i]) : std::string_view();
    };
    lines.Add({piece(0), piece(1), piece(2), piece(3), piece(4)});
  }
  EXPECT_EQ(lines.size(), c.lines.size());

  PipedHandle h;
  const std::string want = oneFrame(h, [&] {
    EXPECT_TRUE(h.ext().RenderPanel("todos-main", "Todos (1/3 done)", joined, "esc close").ok());
  });
  const std::string got = oneFrame(h, [&] {
    EXPECT_TRUE(h.ext().RenderPanel("todos-main", "Todos (1/3 done)", lines, "esc close").ok());
  });
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Lines, PanelLinesTable, testing::ValuesIn(kLinesCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PanelLines, ClearLeavesNoLineForTheNextRender) {
  PanelLines lines;
  lines.Reserve(2, 16);
  lines.Add("old");
  lines.Add({"older", " still"});
  lines.Clear();
  EXPECT_TRUE(lines.empty());
  lines.Add({"n", "ew"});
  PipedHandle h;
  EXPECT_TRUE(h.ext().RenderPanel("p", "", lines, "").ok());
  EXPECT_EQ(h.readOut(), R"({"type":"panel_render","panel_id":"p","lines":["new"]})"
                         "\n");
}

}  // namespace
}  // namespace kivext
