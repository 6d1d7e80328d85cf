/*
 * Rewrites replies in place, turning resource blocks into text and folding prompt messages into
 * one prompt string before dropping them.
 */
#include "host_form.hpp"

#include <string>
#include <utility>

#include <kivext/content_blocks.hpp>

namespace kivext::detail {

void toHostBlocks(std::vector<ToolContent>& blocks) {
  for (ToolContent& b : blocks) {
    if (b.Type == "resource" || b.Type == "resource_link") {
      b = TextBlock(HostText(b));
      continue;
    }
    b.URI.clear();
    b.Name.clear();
    b.Title.clear();
    b.Description.clear();
    b.Blob.clear();
  }
}

void toHostResponse(Response& r) {
  if (r.Messages.empty()) return;
  // A prompt already set wins; otherwise messages reading a and b give a, a blank line, b.
  if (r.Prompt.empty()) {
    for (const PromptMessage& m : r.Messages) {
      if (!r.Prompt.empty()) r.Prompt += "\n\n";
      r.Prompt += HostText(m.Content);
    }
  }
  std::vector<PromptMessage>().swap(r.Messages);
}

}  // namespace kivext::detail
