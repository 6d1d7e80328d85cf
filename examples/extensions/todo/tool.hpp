// Tool "todo_manage": lists the todos, and adds, completes, edits or removes a todo named by
// its title. Works on the panel's list under the app lock, saves after every change and
// re-renders the panel unless the user is typing into it.
#pragma once

#include <cstdint>
#include <string_view>

#include <kivext/raw_json.hpp>
#include <kivext/resources.hpp>
#include <kivext/result.hpp>
#include <kivext/types.hpp>

#include "app.hpp"
#include "tool_args.hpp"

namespace todo {

// The tool's handler, registered as a typed tool with checking off: it receives what decoding
// gave, since the load comes first and a failed decoding is answered after it. Takes the app
// lock itself; the caller holds no lock. A render it sends leaves before its result, which
// the runtime sends after the handler returns.
kivext::ToolResult handleTool(app& a, const kivext::Result<toolArgs>& args);
// The same for a call's arguments as they came, decoded as the registration decodes them.
kivext::ToolResult handleTool(app& a, const kivext::RawJSON& args);

// The URI of the list as an MCP resource: its text is the list as the tool's "list" shows it.
inline constexpr const char* kListUri = "todo://list";
// Reads that resource, loading the list first; takes the app lock itself.
kivext::Result<kivext::ResourceContents> readListResource(app& a);

// Returns the index of the first todo whose text, lower-cased then trimmed, equals title
// lower-cased then trimmed, byte for byte; -1 when none does. The caller holds the app lock.
std::int64_t findByTitleLocked(const app& a, std::string_view title);

}  // namespace todo
