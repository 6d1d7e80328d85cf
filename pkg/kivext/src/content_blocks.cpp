// The text form of content blocks, for the host, which carries text, image and audio blocks
// alone.
#include <kivext/content_blocks.hpp>

#include <string>

namespace kivext {

std::string HostText(const ToolContent& block) {
  if (block.Type == "text") return block.Text;
  if (block.Type == "resource") {
    std::string out = "[resource " + block.URI;
    if (!block.Blob.empty()) {
      if (!block.MimeType.empty()) out += " (" + block.MimeType + ")";
      return out + ", binary]";
    }
    return out + "]\n" + block.Text;
  }
  if (block.Type == "resource_link") {
    std::string out = "[resource link " + block.URI + "] ";
    out += block.Title.empty() ? block.Name : block.Title;
    if (!block.Description.empty()) out += ": " + block.Description;
    return out;
  }
  if (block.Type == "image" || block.Type == "audio") {
    return "[" + block.Type + " " + block.MimeType + "]";
  }
  std::string out = "[" + block.Type + "]";
  if (!block.Text.empty()) out += "\n" + block.Text;
  return out;
}

}  // namespace kivext
