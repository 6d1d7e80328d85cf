// PanelLines: a render of lines encoded as they were added is byte for byte the render of the
// same lines given as a vector, however the lines were cut into pieces and however long.
#include <kivext/extension.hpp>
#include <kivext/panel_lines.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame_output.hpp"
#include "piped_handle.hpp"
#include "sys_io.hpp"

namespace kivext {
namespace {

using detail::PipedHandle;
using Line = std::vector<std::string>;  // one line, as the pieces it is added in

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
    // A piece that ends inside a sequence before one that starts a sequence of its own, or
    // plain text: the cut bytes are invalid both ways.
    {"sequence_left_unfinished_by_a_piece",
     {{"\xE2\x80", "\xE2\x80\xA8"}, {"\xF0\x9F", " x"}, {"a\xC3", "", "\xC3\xA9"}}},
    {"ten_thousand_todo_lines", todoLikeLines(10000, 30)},
    {"lines_longer_than_a_pipe", todoLikeLines(3, 200 * 1024)},
};

class PanelLinesTable : public testing::TestWithParam<LinesCase> {};

// Adds the lines, each in the pieces given (a line of one piece with the one-piece Add).
void addLines(PanelLines& lines, const std::vector<Line>& rows) {
  for (const Line& pieces : rows) {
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
}

std::vector<std::string> joinedLines(const std::vector<Line>& rows) {
  std::vector<std::string> joined;
  for (const Line& pieces : rows) {
    std::string& line = joined.emplace_back();
    for (const std::string& piece : pieces) line += piece;
  }
  return joined;
}

TEST_P(PanelLinesTable, RenderIsTheRenderOfTheJoinedLines) {
  const LinesCase& c = GetParam();
  PipedHandle h;
  const std::string want = h.readOneFrame([&] {
    EXPECT_TRUE(
        h.ext()
            .RenderPanel("todos-main", "Todos (1/3 done)", joinedLines(c.lines), "esc close")
            .ok());
  });
  const std::string got = h.readOneFrame([&] {
    std::size_t added = 0;
    const Status st = h.ext().RenderPanelLines(
        "todos-main", "Todos (1/3 done)",
        [&](PanelLines& lines) {
          addLines(lines, c.lines);
          added = lines.size();
        },
        "esc close");
    EXPECT_TRUE(st.ok());
    EXPECT_EQ(added, c.lines.size());
  });
  EXPECT_EQ(got, want);
  // Prepared ahead and sent later, the same frame.
  Result<PreparedRender> prepared = h.ext().PrepareRenderPanelLines(
      "todos-main", "Todos (1/3 done)", [&](PanelLines& lines) { addLines(lines, c.lines); },
      "esc close", std::size_t{64} << 20);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  EXPECT_EQ(prepared->size(), want.size());
  const std::string sent =
      h.readOneFrame([&] { EXPECT_TRUE(h.ext().SendPreparedRender(std::move(*prepared)).ok()); });
  EXPECT_EQ(sent, want);
}

INSTANTIATE_TEST_SUITE_P(Lines, PanelLinesTable, testing::ValuesIn(kLinesCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A fill that throws: what went out is closed into the frame of the lines added so far; a
// render none of whose lines went out is not sent. The exception goes on either way.
struct ThrowCase {
  const char* name;
  std::size_t linesBeforeThrow;
  bool sent;
};

const ThrowCase kThrowCases[] = {
    {"before_any_line_went_out", 50, false},
    {"after_lines_went_out", 20000, true},
};

class FillThrows : public testing::TestWithParam<ThrowCase> {};

TEST_P(FillThrows, TheFrameIsWholeOrNotSent) {
  const ThrowCase& c = GetParam();
  const std::vector<Line> rows = todoLikeLines(c.linesBeforeThrow, 20);
  PipedHandle h;
  std::string want;
  if (c.sent) {
    want = h.readOneFrame(
        [&] { EXPECT_TRUE(h.ext().RenderPanel("p", "T", joinedLines(rows), "f").ok()); });
  }
  h.blockOutReads();
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(h.outReadEnd(), buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_THROW(static_cast<void>(h.ext().RenderPanelLines(
                   "p", "T",
                   [&](PanelLines& lines) {
                     addLines(lines, rows);
                     throw std::runtime_error("fill gave up");
                   },
                   "f")),
               std::runtime_error);
  h.closeOutWriteEnd();
  reader.join();
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Renders, FillThrows, testing::ValuesIn(kThrowCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RenderPanelLines, AFrameSentFromTheFillIsRefusedAndTheRenderGoesOut) {
  PipedHandle h;
  Status inner;
  const Status st = h.ext().RenderPanelLines(
      "p", "T",
      [&](PanelLines& lines) {
        lines.Add("a");
        h.ext().Notify("info", "from the fill");
        inner = h.ext().RenderPanel("q", "", {}, "");
      },
      "");
  EXPECT_TRUE(st.ok());
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error().message, detail::FrameOutput::kPiecesInProgress);
  EXPECT_EQ(h.readOut(), R"({"type":"panel_render","panel_id":"p","title":"T","lines":["a"]})"
                         "\n");
  h.ext().Notify("info", "after");
  EXPECT_EQ(h.readOut(), R"({"type":"notify","level":"info","message":"after"})"
                         "\n");
}

// A prepared render is bounded: lines that could pass the bound fail it before room is made
// for them, and every line after is dropped at once.
struct BoundCase {
  const char* name;
  std::vector<Line> lines;
  std::size_t maxBytes;
  bool prepared;
};

const BoundCase kBoundCases[] = {
    {"short_lines_well_within", todoLikeLines(100, 20), 64 * 1024, true},
    {"many_lines_past_it", todoLikeLines(20000, 20), 256 * 1024, false},
    {"one_line_whose_worst_case_passes_it", todoLikeLines(2, 3 << 20), 4 << 20, false},
    {"no_lines_and_no_room", {}, 0, true},
};

class PreparedBound : public testing::TestWithParam<BoundCase> {};

TEST_P(PreparedBound, FailsOnceTheLinesCouldPassIt) {
  const BoundCase& c = GetParam();
  PipedHandle h;
  std::size_t added = 0;
  Result<PreparedRender> r = h.ext().PrepareRenderPanelLines(
      "p", "T",
      [&](PanelLines& lines) {
        addLines(lines, c.lines);
        added = lines.size();
      },
      "f", c.maxBytes);
  EXPECT_EQ(r.ok(), c.prepared) << (r.ok() ? "" : r.error().message);
  if (r.ok()) {
    EXPECT_EQ(added, c.lines.size());
  } else {
    EXPECT_LT(added, c.lines.size()) << "lines past the bound are dropped";
    EXPECT_EQ(r.error().message.rfind("panel render not prepared", 0), 0u) << r.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, PreparedBound, testing::ValuesIn(kBoundCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PreparedRender, OneThatHoldsNoneSendsNothing) {
  PipedHandle h;
  Result<PreparedRender> r = h.ext().PrepareRenderPanelLines(
      "p", "T", [](PanelLines& lines) { lines.Add("a"); }, "", 1024);
  ASSERT_TRUE(r.ok());
  PreparedRender taken = std::move(*r);
  EXPECT_FALSE(h.ext().SendPreparedRender(std::move(*r)).ok()) << "moved from: holds none";
  EXPECT_FALSE(h.ext().SendPreparedRender(PreparedRender()).ok());
  h.ext().Notify("info", "after");
  EXPECT_EQ(h.readOut(), R"({"type":"notify","level":"info","message":"after"})"
                         "\n");
  EXPECT_TRUE(h.ext().SendPreparedRender(std::move(taken)).ok());
  EXPECT_EQ(h.readOut(), R"({"type":"panel_render","panel_id":"p","title":"T","lines":["a"]})"
                         "\n");
}

TEST(PreparedRender, AFillThatThrowsPreparesNothingAndTheExceptionGoesOn) {
  PipedHandle h;
  EXPECT_THROW(static_cast<void>(h.ext().PrepareRenderPanelLines(
                   "p", "T",
                   [](PanelLines& lines) {
                     addLines(lines, todoLikeLines(20000, 20));
                     throw std::runtime_error("fill gave up");
                   },
                   "f", std::size_t{64} << 20)),
               std::runtime_error);
  h.ext().Notify("info", "after");
  EXPECT_EQ(h.readOut(), R"({"type":"notify","level":"info","message":"after"})"
                         "\n")
      << "nothing of the render was written";
}

TEST(RenderPanelLines, AWriteThatFailsIsReturned) {
  PipedHandle h;
  h.closeReaders();
  const Status st = h.ext().RenderPanelLines(
      "p", "T", [](PanelLines& lines) { addLines(lines, todoLikeLines(20000, 20)); }, "f");
  EXPECT_FALSE(st.ok());
}

// The output's writes, seen through the seam: each is taken whole, but for the second, which
// fails with EIO. Writes to other descriptors go through.
std::atomic<int> outFd{-1};
std::atomic<int> outWrites{0};

ssize_t secondOutWriteFails(int fd, const void* buf, std::size_t n) {
  if (fd != outFd.load()) return ::write(fd, buf, n);
  if (++outWrites == 2) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(n);
}

TEST(RenderPanelLines, APieceThatFailsEndsTheRenderAndNothingIsWrittenAfterIt) {
  PipedHandle h;
  outFd = h.outWriteEnd();
  outWrites = 0;
  detail::ScopedSysIo seam(detail::SysIo{&::read, &secondOutWriteFails});
  // Many pieces' worth, so that pieces are still to come after the one that fails.
  const Status st = h.ext().RenderPanelLines(
      "p", "T", [](PanelLines& lines) { addLines(lines, todoLikeLines(20000, 20)); }, "f");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find(std::strerror(EIO)), std::string::npos) << st.error().message;
  EXPECT_EQ(outWrites.load(), 2) << "writes after the failed one";
}

}  // namespace
}  // namespace kivext
