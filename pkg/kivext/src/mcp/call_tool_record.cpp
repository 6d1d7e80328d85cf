// The CallToolResult of a tool result the runtime holds as a record, made without the frame
// line that CallToolResult(line) would read back: the same bytes, since the frame encoder and
// this code escape strings alike and the reader copies valid strings as they are.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/json/writer.hpp>

#include "extproto/extproto.hpp"
#include "mcp_mapping.hpp"

namespace kivext::mcp {
namespace {

using extproto::ContentBlock;

// Text, image, audio and resource blocks have MCP's members alone; any other block goes as
// the frame encoder writes it, which only that encoder knows.
bool mapped(const ContentBlock& b) {
  return b.Type == "text" || b.Type == "image" || b.Type == "audio" || b.Type == "resource" ||
         b.Type == "resource_link";
}

bool allMapped(const extproto::ToolResultFromExt& r) {
  if (!r.Content) return true;
  for (const ContentBlock& b : *r.Content) {
    if (!mapped(b)) return false;
  }
  return true;
}

// Appends ,"key":value, or nothing for an empty value.
void optional(std::string& out, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  out += ",\"";
  out += key;
  out += "\":";
  kivext::json::AppendString(out, value);
}

void appendBlock(std::string& out, const ContentBlock& b) {
  out += R"({"type":)";
  kivext::json::AppendString(out, b.Type);
  if (b.Type == "text") {
    out += R"(,"text":)";
    kivext::json::AppendString(out, b.Text);
  } else if (b.Type == "resource") {
    out += R"(,"resource":{"uri":)";
    kivext::json::AppendString(out, b.URI);
    optional(out, "mimeType", b.MimeType);
    if (!b.Blob.empty()) {
      out += R"(,"blob":)";
      kivext::json::AppendString(out, b.Blob);
    } else {
      out += R"(,"text":)";
      kivext::json::AppendString(out, b.Text);
    }
    out += '}';
  } else if (b.Type == "resource_link") {
    out += R"(,"uri":)";
    kivext::json::AppendString(out, b.URI);
    out += R"(,"name":)";
    kivext::json::AppendString(out, b.Name);
    optional(out, "title", b.Title);
    optional(out, "description", b.Description);
    optional(out, "mimeType", b.MimeType);
  } else {
    out += R"(,"data":)";
    kivext::json::AppendString(out, b.Data);
    out += R"(,"mimeType":)";
    kivext::json::AppendString(out, b.MimeType);
  }
  out += '}';
}

// Appends blocks [from, to) of r, each after a comma when one comes before it.
void appendBlocks(std::string& out, const extproto::ToolResultFromExt& r, std::size_t from,
                  std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (i > 0) out += ',';
    appendBlock(out, (*r.Content)[i]);
  }
}

std::string_view tailOf(const extproto::ToolResultFromExt& r) {
  return r.IsError ? R"(],"isError":true})" : R"(],"isError":false})";
}

// Appends the end of the result: the content's closing bracket, the structured content when
// there is some, the error flag.
void appendTail(std::string& out, const extproto::ToolResultFromExt& r,
                std::string_view structured) {
  if (structured.empty()) {
    out += tailOf(r);
    return;
  }
  out += R"(],"structuredContent":)";
  out += structured;
  out += r.IsError ? R"(,"isError":true})" : R"(,"isError":false})";
}

// The result by way of the frame, for a block only the encoder knows.
std::string throughLine(const extproto::ToolResultFromExt& r) {
  Result<std::string> line = extproto::Encode(r);
  if (!line.ok()) return ErrorToolResult("the tool result could not be encoded");
  line->pop_back();
  Result<std::string> result = CallToolResult(*line);
  return result.ok() ? std::move(*result) : ErrorToolResult(result.error().message);
}

}  // namespace

[[gnu::hot]] void AppendCallToolResult(std::string& out, const extproto::ToolResultFromExt& r,
                                       std::string_view structured) {
  if (!allMapped(r)) {
    std::string whole = throughLine(r);
    // The flag's member ends the result; the structured content goes before it.
    const std::size_t flag = whole.rfind(R"(,"isError":)");
    if (!structured.empty() && flag != std::string::npos) {
      whole.insert(flag, std::string(R"(,"structuredContent":)") + std::string(structured));
    }
    out += whole;
    return;
  }
  out += R"({"content":[)";
  if (r.Content) appendBlocks(out, r, 0, r.Content->size());
  appendTail(out, r, structured);
}

void AppendContentBlock(std::string& out, const ContentBlock& block) {
  if (mapped(block)) {
    appendBlock(out, block);
    return;
  }
  // As the frame's encoder writes it, then mapped from those bytes like a frame's block.
  extproto::ToolResultFromExt one;
  one.Content.emplace().push_back(block);
  const std::string result = throughLine(one);
  constexpr std::string_view kHead = R"({"content":[)", kTail = R"(],"isError":false})";
  if (result.starts_with(kHead) && result.ends_with(kTail)) {
    out.append(result, kHead.size(), result.size() - kHead.size() - kTail.size());
  } else {  // no block the encoder cannot write reaches here; an empty text stands in
    out += R"({"type":"text","text":""})";
  }
}

std::string CallToolResult(const extproto::ToolResultFromExt& r) {
  std::string out;
  AppendCallToolResult(out, r);
  return out;
}

void AppendCallToolResultAroundText(const extproto::ToolResultFromExt& r, std::size_t block,
                                    extproto::AroundLines& out) {
  if (!r.Content || block >= r.Content->size()) {  // no such block
    out.head += CallToolResult(r);
    return;
  }
  if (!allMapped(r) || (*r.Content)[block].Type != "text") {
    // Cut where two results that differ in that text alone differ, as the frame's is cut.
    extproto::ToolResultFromExt v;
    v.Type = r.Type;
    v.ID = r.ID;
    v.IsError = r.IsError;
    std::vector<ContentBlock>& blocks = v.Content.emplace(*r.Content);
    blocks[block].Text = "a";
    const std::string a = CallToolResult(v);
    blocks[block].Text = "b";
    const std::string b = CallToolResult(v);
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    if (at >= a.size()) {  // the block shows no text: nowhere to cut
      out.head += a;
      return;
    }
    out.head.append(a, 0, at);
    out.tail.append(a, at + 1);
    return;
  }
  out.head += R"({"content":[)";
  appendBlocks(out.head, r, 0, block);
  out.head += block > 0 ? R"(,{"type":"text","text":")" : R"({"type":"text","text":")";
  out.tail += R"("})";
  appendBlocks(out.tail, r, block + 1, r.Content->size());
  out.tail += tailOf(r);
}

extproto::AroundLines CallToolResultAroundText(const extproto::ToolResultFromExt& r,
                                               std::size_t block) {
  extproto::AroundLines around;
  AppendCallToolResultAroundText(r, block, around);
  return around;
}

}  // namespace kivext::mcp
