// Constructors of content blocks, for tool results and prompt messages, and of a command's
// reply made of prompt messages. No side effects, no locks.
//
//   kivext::ToolResult r;
//   r.Content = {kivext::TextBlock("The report:"),
//                kivext::EmbeddedTextResource("file:///r.txt", "text/plain", report)};
//
//   return kivext::Messages({kivext::UserMessage(kivext::ImageBlock(png, "image/png")),
//                            kivext::UserMessage(kivext::TextBlock("What is in it?"))});
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <kivext/types.hpp>
#include <kivext/wire_names.hpp>

namespace kivext {

// Returns a text block holding text (the same block as Text(text)).
inline ToolContent TextBlock(std::string text) {
  ToolContent c;
  c.Type = "text";
  c.Text = std::move(text);
  return c;
}

// Returns an image block: base64, the image's bytes in base64, of type mimeType
// ("image/png"). The host protocol carries it as it is.
inline ToolContent ImageBlock(std::string base64, std::string mimeType) {
  ToolContent c;
  c.Type = "image";
  c.MimeType = std::move(mimeType);
  c.Data = std::move(base64);
  return c;
}

// Returns an audio block, as ImageBlock ("audio/wav").
inline ToolContent AudioBlock(std::string base64, std::string mimeType) {
  ToolContent c = ImageBlock(std::move(base64), std::move(mimeType));
  c.Type = "audio";
  return c;
}

// Returns a resource embedded whole: the text of the resource at uri, of type mimeType (may
// be empty). Under the host it becomes the text block "[resource URI]\n" + text.
inline ToolContent EmbeddedTextResource(std::string uri, std::string mimeType, std::string text) {
  ToolContent c;
  c.Type = "resource";
  c.Text = std::move(text);
  c.MimeType = std::move(mimeType);
  c.URI = std::move(uri);
  return c;
}

// Returns a binary resource embedded whole: its bytes in base64. Under the host it becomes the
// text block "[resource URI (MIME), binary]" (without " (MIME)" when mimeType is empty): the
// host shows text, and the bytes would mean nothing there.
inline ToolContent EmbeddedBlobResource(std::string uri, std::string mimeType, std::string base64) {
  ToolContent c;
  c.Type = "resource";
  c.MimeType = std::move(mimeType);
  c.URI = std::move(uri);
  c.Blob = std::move(base64);
  return c;
}

// Returns a link to the resource at uri, named name; title, description and mimeType may be
// empty. Under the host it becomes the text block "[resource link URI] " + the title (the
// name when there is none), then ": " + the description when there is one.
inline ToolContent ResourceLink(std::string uri, std::string name, std::string title = {},
                                std::string description = {}, std::string mimeType = {}) {
  ToolContent c;
  c.Type = "resource_link";
  c.MimeType = std::move(mimeType);
  c.URI = std::move(uri);
  c.Name = std::move(name);
  c.Title = std::move(title);
  c.Description = std::move(description);
  return c;
}

// Returns the text a block becomes where only text can go: under the host for the kinds the
// host protocol cannot carry (as each constructor above says), and for every kind in the
// host's text of prompt messages (see Response::Messages). A text block is its text; an image
// or audio block "[image MIME]" or "[audio MIME]"; a block of any other type "[TYPE]" and its
// text, if it has one, on the next line.
std::string HostText(const ToolContent& block);

// Returns a prompt message said by the user.
inline PromptMessage UserMessage(ToolContent content) {
  return PromptMessage{"user", std::move(content)};
}

// Returns a prompt message said by the assistant.
inline PromptMessage AssistantMessage(ToolContent content) {
  return PromptMessage{"assistant", std::move(content)};
}

// Returns a reply with action "prompt" made of messages: an MCP client gets them as the
// prompt's messages, in order; the host submits their text (see Response::Messages).
inline Response Messages(std::vector<PromptMessage> messages) {
  Response r;
  r.Action = action::kPrompt;
  r.Messages = std::move(messages);
  return r;
}

}  // namespace kivext
