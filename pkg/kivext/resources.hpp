// Resources, resource templates and completion: what an extension offers MCP clients to read
// and to complete, registered on the handle (see Extension::Resource and the calls beside it).
//
// Under the host none of this exists: the host protocol has no resources and no completion, so
// nothing of it is announced and no frame is ever written for it; the host-protocol bytes of an
// extension stay what they are without these registrations. In MCP mode (KIVEXT_PROTOCOL=mcp)
// they become the `resources` and `completions` capabilities and their requests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kivext/result.hpp>

namespace kivext {

// A resource at one fixed URI, as resources/list shows it. Uri and Name are required; the
// rest is left out of the list when empty.
struct ResourceInfo {
  std::string Uri;
  std::string Name;
  std::string Title;
  std::string Description;
  std::string MimeType;  // also the contents' type, unless the reader sets one
};

// A family of resources: every URI that UriTemplate (an RFC 6570 template) expands to, as
// resources/templates/list shows it. The template knows `{var}` (a value without '/', '?' or
// '#', percent-decoded) and `{+var}` (any value, '/' included); two expressions must have text
// between them, so that a URI matches one way only.
struct ResourceTemplateInfo {
  std::string UriTemplate;
  std::string Name;
  std::string Title;
  std::string Description;
  std::string MimeType;
};

// One variable of a template as a URI filled it.
struct UriVariable {
  std::string Name;
  std::string Value;

  bool operator==(const UriVariable&) const = default;
};

// What a reader is asked: the URI the client read, and, for a template, its variables in the
// order the template names them (empty for a static resource).
struct ResourceRead {
  std::string Uri;
  std::vector<UriVariable> Variables;

  // Returns the value of variable name, or empty when the template has none of that name.
  const std::string& Variable(std::string_view name) const;
};

// What a reader returns: text, or bytes (sent to the client in base64 as "blob"). TextContents
// and BytesContents make them.
struct ResourceContents {
  std::string Data;      // the text, or the bytes
  bool Binary = false;   // Data is bytes, not text
  std::string MimeType;  // overrides the registration's type when not empty

  bool operator==(const ResourceContents&) const = default;
};

inline ResourceContents TextContents(std::string text, std::string mimeType = {}) {
  return ResourceContents{std::move(text), false, std::move(mimeType)};
}
inline ResourceContents BytesContents(std::string bytes, std::string mimeType = {}) {
  return ResourceContents{std::move(bytes), true, std::move(mimeType)};
}

// Reads a resource. It runs on a handler thread, as a tool handler does, with the same bounds
// and order; an Error it returns, or a throw, answers the read with an error carrying the
// message. Takes the request alone; the forms registered beside it take the handle or the
// request's context (<kivext/request_context.hpp>) first, the latter to report progress, see
// the read cancelled and ask the client in MCP mode.
using ResourceReader = std::function<Result<ResourceContents>(const ResourceRead& read)>;

// What a completer is asked: the argument (or template variable) being typed, the text typed so
// far, and the other arguments the client has filled already, by name.
struct CompletionRequest {
  std::string Argument;
  std::string Value;
  std::vector<UriVariable> Context;  // name and value of each argument given
};

// Returns the candidate values for the argument, best first. Only the first 100 are sent; the
// client is told how many there were. Runs on a handler thread; a throw answers with an error.
// A completer may take the handle or the request's context first (the context to see the
// request cancelled).
using Completer = std::function<std::vector<std::string>(const CompletionRequest& request)>;

}  // namespace kivext
