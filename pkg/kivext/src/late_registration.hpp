// Registrations made once Run has started in MCP mode: each goes to the mapping as a private
// frame, so that the client's lists change while it runs. Private to the runtime.
#pragma once

#include <string>

#include <string_view>
#include <vector>

#include <kivext/prompt_args.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/tool_options.hpp>

#include "extension_impl.hpp"

namespace kivext::detail {

// Each sends its frame through the handle's output; call them after the registry lock is
// released, and only when the registry was live under it. A failed write is dropped.
void tellMappingOfTool(ExtensionImpl& m, const std::string& name, const std::string& description,
                       const RawJSON& schema, const ToolOptions& options,
                       std::string_view outputSchema);
// declared: the command names its arguments (then they are arguments).
void tellMappingOfCommand(ExtensionImpl& m, const std::string& name, const std::string& description,
                          bool declared, const std::vector<PromptArgument>& arguments);

}  // namespace kivext::detail
