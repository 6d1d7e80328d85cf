#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <kivext/json/writer.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "mcp_mapping.hpp"

namespace kivext::mcp {
namespace {

using extproto::ContentBlock;
using extproto::ToolResultFromExt;

ToolResultFromExt result(std::optional<std::vector<ContentBlock>> content, bool isError = false) {
  ToolResultFromExt r = extproto::MakeFrame<ToolResultFromExt>();
  r.ID = "7";
  r.Content = std::move(content);
  r.IsError = isError;
  return r;
}

// The result the mapping makes of the line the encoder writes for r: what the record's own
// mapping must give byte for byte.
std::string throughTheLine(const ToolResultFromExt& r) {
  Result<std::string> line = extproto::Encode(r);
  EXPECT_TRUE(line.ok());
  line->pop_back();
  Result<std::string> got = CallToolResult(*line);
  EXPECT_TRUE(got.ok()) << *line;
  return got.ok() ? *got : "";
}

struct Case {
  const char* name;
  ToolResultFromExt result;
};

std::vector<Case> cases() {
  const std::string awkward = std::string("<a> & \"b\" \\ \x01\n\t\u2028 caf\xc3\xa9 \xff\xfe end");
  return {
      {"plain text", result({{{"text", "hello", "", ""}}})},
      {"text that needs escaping", result({{{"text", awkward, "", ""}}})},
      {"empty text", result({{{"text", "", "", ""}}})},
      {"image and audio",
       result({{{"image", "", "image/png", "iVBO"}, {"audio", "", "", "UklG"}}})},
      {"an image that also has text", result({{{"image", "ignored", "image/png", "x<y"}}})},
      {"a block of another type", result({{{"text", "a", "", ""}, {"resource", "r", "m", "d"}}})},
      {"no content", result(std::nullopt)},
      {"empty content", result(std::vector<ContentBlock>{})},
      {"an error", result({{{"text", "it failed", "", ""}}}, true)},
      {"several blocks",
       result({{{"text", "one", "", ""}, {"text", "", "", ""}, {"text", "three", "", ""}}})},
  };
}

TEST(CallToolRecordTest, TheRecordGivesTheResultItsLineGives) {
  for (const Case& c : cases()) {
    EXPECT_EQ(CallToolResult(c.result), throughTheLine(c.result)) << c.name;
  }
}

// A result whose text comes in pieces: head, the text escaped, tail, for every text block, is the
// result the line with that text gives.
TEST(CallToolRecordTest, TheResultCutAroundATextIsTheResultWithThatText) {
  const std::string text = "filled <text> \"q\" \xe2\x82\xac \xff";
  std::string escaped;
  kivext::json::AppendString(escaped, text);
  escaped = escaped.substr(1, escaped.size() - 2);
  for (const Case& c : cases()) {
    if (!c.result.Content) continue;
    for (std::size_t block = 0; block < c.result.Content->size(); ++block) {
      if ((*c.result.Content)[block].Type != "text") continue;  // only a text block is filled
      // The blocks copied on their own: GCC's -O3 takes a copied optional's vector for one
      // that may be uninitialized.
      std::vector<kivext::ToolContent> blocks = *c.result.Content;
      blocks[block].Text = text;
      ToolResultFromExt filled = c.result;
      filled.Content = std::move(blocks);
      const extproto::AroundLines a = CallToolResultAroundText(c.result, block);
      EXPECT_EQ(a.head + escaped + a.tail, throughTheLine(filled)) << c.name << ", block " << block;
    }
  }
}

}  // namespace
}  // namespace kivext::mcp
