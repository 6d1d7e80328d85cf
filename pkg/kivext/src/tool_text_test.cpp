// A tool result whose text is appended by a fill is sent byte for byte as the same result
// with the text given whole, however the text is cut into pieces and however long; a fill
// that throws sends one whole error result.
#include <kivext/replies.hpp>
#include <kivext/tool_text.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "extension_peer.hpp"
#include "extproto/extproto.hpp"
#include "extproto/records.hpp"
#include "piped_handle.hpp"

namespace kivext {
namespace {

using detail::ExtensionPeer;
using detail::PipedHandle;
using Pieces = std::vector<std::string>;  // the text, as the pieces it is appended in

std::string joined(const Pieces& pieces) {
  std::string all;
  for (const std::string& p : pieces) all += p;
  return all;
}

// A text of n bytes of todo-like lines with bytes to escape in each.
std::string todoText(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) {
    out += (i % 3 == 0 ? "[x] todo <" : "\n[ ] todo <") + std::to_string(i) + "> & \"\u2713\"";
  }
  out.resize(n);
  return out;
}

// s cut into pieces of `size` bytes, which cuts its sequences wherever they fall.
Pieces cutEvery(const std::string& s, std::size_t size) {
  Pieces out;
  for (std::size_t at = 0; at < s.size(); at += size) out.push_back(s.substr(at, size));
  return out;
}

// Bytes that are valid or invalid only together, repeated past several pieces.
std::string sequencesAndInvalidBytes(std::size_t n) {
  const std::string unit =
      "\xE2\x80\xA8 \xF0\x9F\x98\x80\xC3\xA9\xED\xA0\x80\xC3\xE2\x82 \x80\x80\x80\x80\x80<";
  std::string out;
  while (out.size() < n) out += unit;
  return out;
}

constexpr std::size_t kPiece = extproto::kPieceBytes;

struct TextCase {
  const char* name;
  Pieces pieces;
  bool isError = false;
  std::vector<ToolContent> before = {};  // content blocks before the filled one
};

const TextCase kTextCases[] = {
    {"empty_leaves_the_text_key_out", {}},
    {"empty_pieces", {"", "", ""}},
    {"short", {"No todos."}},
    {"short_error_after_a_block", {"b"}, true, {Text("a")}},
    {"escapes", {"a<b>&", "c\nd\t\x01", "\"q\" \\"}},
    {"exactly_a_piece", {std::string(kPiece, 'x')}},
    {"a_piece_less_one_then_a_cut_sequence", {std::string(kPiece - 1, 'x') + "\xE2", "\x80\xA8"}},
    {"many_pieces_in_one_append", {todoText(10 * kPiece + 7)}},
    {"many_pieces_appended_small", cutEvery(todoText(5 * kPiece), 37)},
    {"invalid_utf8_short", {"\xC3", "\xED\xA0\x80", "caf\xC3", "\xA9", "\xE2\x80", "\xE2\x80\xA8"}},
    {"invalid_utf8_cut_everywhere", cutEvery(sequencesAndInvalidBytes(3 * kPiece), 1)},
    {"invalid_utf8_long_cut_in_threes", cutEvery(sequencesAndInvalidBytes(4 * kPiece + 5), 3)},
    {"continuation_bytes_alone", {std::string(3 * kPiece, '\x80')}},
    {"long_error_result",
     {todoText(3 * kPiece)},
     true,
     {Text("first"), ToolContent{"image", "", "png", "AAAA"}}},
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamedToolText : public testing::TestWithParam<TextCase> {};

TEST_P(StreamedToolText, IsTheWholeResultByteForByte) {
  const TextCase& c = GetParam();
  ToolResult whole{c.before, c.isError};
  whole.Content.push_back(Text(joined(c.pieces)));
  ToolResult streamed{c.before, c.isError};
  streamed.TextFill = [&c](ToolText& text) {
    for (const std::string& p : c.pieces) text.Append(p);
    EXPECT_EQ(text.size(), joined(c.pieces).size());
  };

  PipedHandle wholeHandle;
  const std::string want =
      wholeHandle.readOneFrame([&] { ExtensionPeer::respondTool(wholeHandle.ext(), "7", whole); });
  PipedHandle streamedHandle;
  const std::string got = streamedHandle.readOneFrame(
      [&] { ExtensionPeer::respondTool(streamedHandle.ext(), "7", streamed); });
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the streamed line differs from the whole one";
  EXPECT_EQ(WholeResult(streamed), whole);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamedToolText, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& p) {
                           return std::string(p.param.name);
                         });

// The result a fill that throws sends: the whole line, decoded.
extproto::ToolResultFromExt thrownResult(std::size_t bytesBeforeThrow) {
  PipedHandle h;
  ToolResult r = StreamedTextResult([&](ToolText& text) {
    text.Append(std::string(bytesBeforeThrow, 'y'));
    throw std::runtime_error("disk on fire");
  });
  const std::string line = h.readOneFrame([&] { ExtensionPeer::respondTool(h.ext(), "3", r); });
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one whole line";
  Result<extproto::ToolResultFromExt> got = extproto::Decode<extproto::ToolResultFromExt>(
      std::string_view(line).substr(0, line.size() - 1));
  EXPECT_TRUE(got.ok()) << line.substr(0, 200);
  return got.ok() ? *got : extproto::ToolResultFromExt{};
}

TEST(StreamedToolTextThrow, BeforeAnyPieceSendsTheHandlersAbortResult) {
  const extproto::ToolResultFromExt got = thrownResult(10);
  const extproto::ToolResultFromExt want{
      "tool_result", "3",
      std::vector<extproto::ContentBlock>{{"text", "panic: disk on fire", "", ""}}, true};
  EXPECT_EQ(got, want);
  EXPECT_EQ(WholeResult(StreamedTextResult([](ToolText&) { throw std::runtime_error("x"); })),
            TextErrorResult("panic: x"));
}

TEST(StreamedToolTextThrow, AfterPiecesWentOutClosesThemIntoAnErrorResult) {
  const std::size_t sent = 3 * kPiece + 11;
  const extproto::ToolResultFromExt got = thrownResult(sent);
  const extproto::ToolResultFromExt want{
      "tool_result", "3",
      std::vector<extproto::ContentBlock>{{"text", std::string(sent, 'y'), "", ""},
                                          {"text", "panic: disk on fire", "", ""}},
      true};
  EXPECT_TRUE(got == want) << "content blocks: " << (got.Content ? got.Content->size() : 0);
}

// The fill may send frames of its own while none of its text has been written.
TEST(StreamedToolTextFill, MayNotifyBeforeItsTextGoesOut) {
  PipedHandle h;
  ToolResult r = StreamedTextResult([&h](ToolText& text) {
    h.ext().Notify("info", "listing");
    text.Append("done");
  });
  ExtensionPeer::respondTool(h.ext(), "5", r);
  EXPECT_EQ(h.readOut(),
            "{\"type\":\"notify\",\"level\":\"info\",\"message\":\"listing\"}\n"
            "{\"type\":\"tool_result\",\"id\":\"5\",\"content\":[{\"type\":\"text\",\"text\":"
            "\"done\"}]}\n");
}

}  // namespace
}  // namespace kivext
