// EncodeInPieces: the pieces joined are Encode's line byte for byte, no piece holds much more
// than one long value, a failing writer stops the encoding, and a raw value that cannot be
// encoded writes nothing. A render whose lines came encoded writes the bytes of the same lines
// given as strings, and so do the lines written between the rest of the line.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kivext/json/writer.hpp>

#include "extproto/extproto.hpp"

namespace extproto {
namespace {

// Texts that exercise every escape and every kind of invalid UTF-8 the writer replaces.
std::string awkwardText(std::size_t i) {
  static const std::string kTails[] = {"<b>&", "\"q\" \\",         "\n\t\x01",     "\xE2\x80\xA8",
                                       "\xC3", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\u203A \u25A1"};
  return "item " + std::to_string(i) + " " + kTails[i % std::size(kTails)];
}

std::vector<std::string> lines(std::size_t n, std::size_t width) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string line = awkwardText(i);
    line.resize(std::max(line.size(), width), 'x');
    out.push_back(std::move(line));
  }
  return out;
}

PanelRenderFromExt render(std::vector<std::string> ls) {
  return PanelRenderFromExt{"panel_render", "todos-main", "Todos (0/9 done)", std::move(ls),
                            "keys"};
}

struct PiecesCase {
  const char* name;
  std::function<Result<std::string>()> encode;
  std::function<Status(const PieceWriter&)> pieces;
  std::size_t longestValue;  // no piece may be longer than kPieceBytes and this by much
};

template <class R>
PiecesCase Case(const char* name, R r, std::size_t longestValue) {
  return {name, [r] { return Encode(r); },
          [r](const PieceWriter& write) { return EncodeInPieces(r, write); }, longestValue};
}

const PiecesCase kPiecesCases[] = {
    Case("short_render_in_one_piece", render(lines(3, 0)), 0),
    Case("empty_lines_of_a_render", render({}), 0),
    Case("ten_thousand_lines", render(lines(10000, 40)), 0),
    Case("lines_longer_than_a_piece", render(lines(5, 3 * kPieceBytes)), 3 * kPieceBytes),
    Case("one_line_just_past_a_piece", render(lines(3, kPieceBytes + 1)), kPieceBytes + 1),
    Case("long_title_and_footer",
         PanelRenderFromExt{"panel_render", "p", std::string(kPieceBytes * 2, '<'), lines(4, 9),
                            std::string(kPieceBytes, '&')},
         6 * kPieceBytes * 2),
    Case("command_response_opening_a_long_panel",
         CommandResponseFromExt{"command_response", "7", "open_panel", "", "", "",
                                PanelSpec{"todos-main", "T", lines(8000, 60), "f"}, ""},
         0),
    Case(
        "tool_result_with_a_long_text",
        ToolResultFromExt{"tool_result", "l",
                          std::vector<ContentBlock>{
                              {"text", awkwardText(3) + std::string(kPieceBytes * 3, 'a'), "", ""}},
                          false},
        kPieceBytes * 3 + 64),
    Case("raw_value_encoded_whole",
         RegisterToolFromExt{"register_tool", "t", std::string(kPieceBytes * 3, 'd'),
                             RawJSON{"{ \"type\" : \"object\" }"}},
         kPieceBytes * 4),
};

class PiecesTable : public testing::TestWithParam<PiecesCase> {};

TEST_P(PiecesTable, JoinedPiecesAreTheWholeLine) {
  const PiecesCase& c = GetParam();
  const Result<std::string> whole = c.encode();
  ASSERT_TRUE(whole.ok());
  std::string joined;
  std::size_t longest = 0;
  std::size_t count = 0;
  const Status st = c.pieces([&](std::string_view piece) {
    joined += piece;
    longest = std::max(longest, piece.size());
    ++count;
    return Status{};
  });
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(joined, *whole);
  // A piece ends at the first value that takes it past kPieceBytes; one long value (escaped
  // up to six bytes per byte) may take it further, but never a whole line's worth.
  EXPECT_LE(longest, kPieceBytes + 6 * c.longestValue + 512);
  if (whole->size() > 2 * kPieceBytes + 6 * c.longestValue) {
    EXPECT_GT(count, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, PiecesTable, testing::ValuesIn(kPiecesCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The lines of a render already encoded, as the extension's PanelLines holds them.
std::string encodedLines(const std::vector<std::string>& ls) {
  std::string out;
  for (const std::string& l : ls) {
    if (!out.empty()) out += ',';
    kivext::json::AppendString(out, l);
  }
  return out;
}

struct EncodedLinesCase {
  const char* name;
  std::vector<std::string> lines;
};

const EncodedLinesCase kEncodedLinesCases[] = {
    {"no_lines", {}},
    {"one_empty_line", {""}},
    {"awkward_lines", lines(16, 0)},
    {"ten_thousand_lines", lines(10000, 40)},
    {"lines_longer_than_a_piece", lines(5, 3 * kPieceBytes)},
};

class EncodedLinesTable : public testing::TestWithParam<EncodedLinesCase> {};

TEST_P(EncodedLinesTable, WriteTheBytesOfTheSameLinesAsStrings) {
  const EncodedLinesCase& c = GetParam();
  const std::string bytes = encodedLines(c.lines);
  const PanelRenderEncodedFromExt encoded{"panel_render", "todos-main", "Todos (0/9 done)",
                                          EncodedStrings{bytes, c.lines.size()}, "keys"};
  const Result<std::string> want = Encode(render(c.lines));
  ASSERT_TRUE(want.ok());
  const Result<std::string> whole = Encode(encoded);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, *want);

  std::string joined;
  const Status st = EncodeInPieces(encoded, [&](std::string_view piece) {
    joined += piece;
    return Status{};
  });
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(joined, *want);

  // A render with lines written between the rest of its line, as a streamed render is.
  if (!c.lines.empty()) {
    const AroundLines around = EncodeAroundLines(render({}));
    EXPECT_EQ(around.head + bytes + around.tail, *want);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, EncodedLinesTable, testing::ValuesIn(kEncodedLinesCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(EncodeInPieces, FailingWriteStopsTheEncodingAndIsReturned) {
  std::size_t calls = 0;
  const Status st = EncodeInPieces(render(lines(20000, 40)), [&](std::string_view) {
    ++calls;
    return Status{Error{"write todos: broken pipe"}};
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "write todos: broken pipe");
  EXPECT_EQ(calls, 1u);
}

TEST(EncodeInPieces, RawValueThatCannotBeEncodedWritesNothing) {
  std::size_t calls = 0;
  const Status st =
      EncodeInPieces(RegisterToolFromExt{"register_tool", "t", std::string(kPieceBytes * 3, 'd'),
                                         RawJSON{"{\"type\":"}},
                     [&](std::string_view) {
                       ++calls;
                       return Status{};
                     });
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace extproto
