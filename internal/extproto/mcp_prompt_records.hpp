// The private frames of MCP mode for prompt arguments and structured tool results. The
// runtime accepts and writes them only in MCP mode, between the mapping and the dispatcher,
// so none of them ever passes between an extension and the host. Their tables stand in
// record_tables.hpp's list with every other record's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <kivext/raw_json.hpp>
#include <kivext/types.hpp>

#include "extproto/field_table.hpp"

namespace extproto {

// One argument of a prompts/get, by name.
struct McpPromptArgument {
  std::string Name;
  std::string Value;

  bool operator==(const McpPromptArgument&) const = default;
};

// prompts/get of a command that declares its arguments: the arguments it declares that the
// client gave, in the order it declares them, each a string; the reply is a command_response.
struct McpPromptGetFromClient {
  std::string Type;
  std::string ID;
  std::string Name;
  std::vector<McpPromptArgument> Arguments;

  bool operator==(const McpPromptGetFromClient&) const = default;
};

// A tool result with structured content, when the runtime cannot map it from its record (its
// call was cancelled, or is in a batch): the tool_result's members and the content, one JSON
// object made compact by the runtime.
struct McpToolResultFromExt {
  std::string Type;
  std::string ID;
  std::optional<std::vector<kivext::ToolContent>> Content;
  bool IsError = false;
  kivext::RawJSON StructuredContent;

  bool operator==(const McpToolResultFromExt&) const = default;
};

template <>
struct RecordTable<McpPromptArgument> {
  using R = McpPromptArgument;
  static constexpr auto fields = std::tuple{
      Always("name", &R::Name),
      Always("value", &R::Value),
  };
};

template <>
struct RecordTable<McpPromptGetFromClient> {
  using R = McpPromptGetFromClient;
  static constexpr std::string_view type = "mcp_prompt_get";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("id", &R::ID),
      Always("name", &R::Name),
      OmitEmpty("arguments", &R::Arguments),
  };
};

template <>
struct RecordTable<McpToolResultFromExt> {
  using R = McpToolResultFromExt;
  static constexpr std::string_view type = "mcp_tool_result";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("id", &R::ID),
      Always("content", &R::Content),
      OmitEmpty("is_error", &R::IsError),
      OmitEmpty("structured_content", &R::StructuredContent),
  };
};

}  // namespace extproto
