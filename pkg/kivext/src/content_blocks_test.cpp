// The text a content block becomes where only text can go.
#include <kivext/content_blocks.hpp>

#include <gtest/gtest.h>

#include <string>

namespace kivext {
namespace {

TEST(HostText, EachKindHasItsTextForm) {
  // No branch of HostText names "widget", so these two blocks reach its fallback, where a newline
  // and the text follow the bracketed type only if the text is not empty.
  ToolContent other;
  other.Type = "widget";
  other.Text = "w";
  ToolContent bare;
  bare.Type = "widget";
  // Each want is the whole string, newlines included: embedded text with an empty body still ends
  // in "]\n", since HostText adds that newline without looking at the text.
  const struct {
    const char* name;
    ToolContent block;
    std::string want;
  } cases[] = {
      {"text", TextBlock("hi\nthere"), "hi\nthere"},
      {"image", ImageBlock("AA", "image/png"), "[image image/png]"},
      {"audio", AudioBlock("AA", "audio/wav"), "[audio audio/wav]"},
      {"embedded text", EmbeddedTextResource("test://a", "text/plain", "body"),
       "[resource test://a]\nbody"},
      {"embedded empty text", EmbeddedTextResource("test://a", "", ""), "[resource test://a]\n"},
      {"embedded bytes", EmbeddedBlobResource("test://b", "image/png", "AA"),
       "[resource test://b (image/png), binary]"},
      {"embedded bytes of no type", EmbeddedBlobResource("test://b", "", "AA"),
       "[resource test://b, binary]"},
      {"a link with a title and a description", ResourceLink("test://l", "l", "The L", "what"),
       "[resource link test://l] The L: what"},
      {"a link with its name alone", ResourceLink("test://l", "l"), "[resource link test://l] l"},
      {"another type with text", other, "[widget]\nw"},
      {"another type without", bare, "[widget]"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports every failing row by its name.
  for (const auto& c : cases) EXPECT_EQ(HostText(c.block), c.want) << c.name;
}

}  // namespace
}  // namespace kivext
