// What the extension's registrations and replies become in MCP, and the other way round: the
// results the client gets, built from frames. Pure: no I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <kivext/prompt_args.hpp>
#include <kivext/result.hpp>
#include <kivext/tool_options.hpp>

#include "extproto/extproto.hpp"
#include "extproto/records.hpp"

namespace kivext::mcp {

// The MCP protocol versions the bridge speaks, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05"};

// Returns the version to answer "initialize" with: the client's when the bridge speaks it,
// else the newest.
std::string_view NegotiateVersion(std::string_view requested);

// Whether messages may come in batches under version (only 2025-03-26 has them).
bool BatchesAllowed(std::string_view version);

struct ToolInfo {
  std::string name;
  std::string description;
  std::string inputSchema;  // a JSON object whose "type" is "object"
  std::string title = {};   // empty: none
  kivext::ToolAnnotations annotations = {};
  std::string outputSchema = {};  // a JSON object, compact; empty: none
};

struct PromptInfo {
  std::string name;
  std::string description;
  // Whether the command names its arguments (then they are these, maybe none); else it takes
  // one optional "args", the text typed after it.
  bool declared = false;
  std::vector<kivext::PromptArgument> arguments = {};
};

// Returns the input schema a client gets for a tool registered with schema (raw JSON): the
// schema itself when it is an object schema; {"type":"object"} for null (no schema) and, with
// problem set to why, for anything else (MCP clients refuse a tool list holding one).
std::string InputSchemaFor(std::string_view schema, std::string& problem);

std::string InitializeResult(std::string_view version, std::string_view name,
                             std::string_view serverVersion, bool hasPrompts);
// What the initialize result announces beside tools and logging.
struct ServerFeatures {
  bool prompts = false;
  bool resources = false;  // with subscribe
  bool completions = false;
  bool listChanged = false;       // for tools, prompts and resources alike
  std::string_view instructions;  // left out when empty
};
std::string InitializeResult(std::string_view version, std::string_view name,
                             std::string_view serverVersion, const ServerFeatures& features);
std::string ToolsListResult(const std::vector<ToolInfo>& tools);
std::string PromptsListResult(const std::vector<PromptInfo>& prompts);

// The CallToolResult for a "tool_result" frame (its line, which decodes as one): every
// content block whole, in order. Text, image and audio blocks take MCP's member names
// ("mime_type" becomes "mimeType") and the members MCP requires of them; a block of any
// other type goes as the extension wrote it.
// Text blocks go as {"type","text"}, image and audio as {"type","data","mimeType"}, an
// embedded resource as {"type":"resource","resource":{"uri","mimeType"?,"text"|"blob"}} ("blob"
// when the frame has one, else "text"), a resource link as {"type":"resource_link","uri",
// "name","title"?,"description"?,"mimeType"?} (an optional member only when not empty). The
// line of a "mcp_tool_result" frame gives its "structured_content" as "structuredContent",
// after the content.
kivext::Result<std::string> CallToolResult(std::string_view toolResultLine);
// The same for the record such a line is encoded from, without the line; structured, when not
// empty, is the compact JSON object sent as "structuredContent".
std::string CallToolResult(const extproto::ToolResultFromExt& result);
void AppendCallToolResult(std::string& out, const extproto::ToolResultFromExt& result,
                          std::string_view structured = {});
// Appends one content block as CallToolResult has it.
void AppendContentBlock(std::string& out, const extproto::ContentBlock& block);
// That result cut where the text of content block `block` goes, as EncodeAroundText cuts the
// frame: head ends with the text's opening quote, tail starts with its closing one.
extproto::AroundLines CallToolResultAroundText(const extproto::ToolResultFromExt& result,
                                               std::size_t block);
// The same appended to out's head and tail.
void AppendCallToolResultAroundText(const extproto::ToolResultFromExt& result, std::size_t block,
                                    extproto::AroundLines& out);
// A CallToolResult with isError and one text block.
std::string ErrorToolResult(std::string_view text);

// Returns the panel as one text: its title, its lines, its footer, one a line.
std::string PanelText(const extproto::PanelSpec& panel);
// The GetPromptResult for a "command_response": its messages, when it has any, in order, each
// block as AppendContentBlock has it; else "display", "prompt" and "insert" texts and an
// opened panel as one user message, and "noop" as none. A response with an error fails with it.
kivext::Result<std::string> GetPromptResult(const extproto::CommandResponseFromExt& response,
                                            std::string_view description);

// The MCP log levels from least to most severe, and a level's place among them (-1: none).
int LevelRank(std::string_view level);
// The MCP level of a "notify" frame's level: info, warning or error.
std::string_view LevelOfNotify(std::string_view notifyLevel);
// The params of "notifications/message".
std::string LogMessageParams(std::string_view level, std::string_view logger,
                             std::string_view text);

}  // namespace kivext::mcp
