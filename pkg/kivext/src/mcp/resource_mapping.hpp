// What resources, templates and completion become in MCP: the entries the mapping keeps of
// them, the results built from them and from the runtime's private frames, and the lists'
// cursors. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extproto/resource_records.hpp"
#include "uri_template.hpp"

namespace kivext::mcp {

struct ResourceEntry {
  std::string uri;
  std::string name;
  std::string title;
  std::string description;
  std::string mimeType;
};

struct TemplateEntry {
  UriTemplate uriTemplate;
  std::string name;
  std::string title;
  std::string description;
  std::string mimeType;
};

// A completer exists for argument of the prompt (refType "prompt") or the template's variable
// (refType "template", refName the template's text).
struct CompleterEntry {
  std::string refType;
  std::string refName;
  std::string argument;

  bool operator==(const CompleterEntry&) const = default;
};

inline constexpr std::string_view kPromptRef = "prompt";
inline constexpr std::string_view kTemplateRef = "template";

// Entries of a list per page: a client gets the rest by its cursor.
inline constexpr std::size_t kListPageSize = 100;
// Values of one completion sent at most, as MCP allows.
inline constexpr std::size_t kMaxCompletionValues = 100;

// The cursor of the page of list (its result's key) that starts at offset.
std::string ListCursor(std::string_view list, std::size_t offset);
// The offset cursor stands for in list of size entries; nothing for a cursor not made by
// ListCursor for that list, or past its end.
std::optional<std::size_t> ReadListCursor(std::string_view list, std::string_view cursor,
                                          std::size_t size);

// resources/list's result for entries [begin, end), with nextCursor unless it is empty.
std::string ResourcesListResult(const std::vector<ResourceEntry>& resources, std::size_t begin,
                                std::size_t end, std::string_view nextCursor);
std::string ResourceTemplatesListResult(const std::vector<TemplateEntry>& templates,
                                        std::size_t begin, std::size_t end,
                                        std::string_view nextCursor);

// resources/read's result for a read the runtime answered with contents (no error).
std::string ReadResourceResult(const extproto::ResourceContentsFromExt& contents);
// completion/complete's result: values (at most kMaxCompletionValues of them are sent), with
// total when it is larger than those sent, and hasMore then.
std::string CompleteResult(const std::vector<std::string>& values, std::int64_t total);

// {"uri":URI}, the data of a resource-not-found error.
std::string UriData(std::string_view uri);

}  // namespace kivext::mcp
