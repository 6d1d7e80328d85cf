// What the runtime does to a reply before it goes to the host, which lacks MCP's richer
// kinds: blocks it cannot carry become text, prompt messages become the prompt's text, and
// the members only MCP has are emptied, so the frame is the one it was before they existed.
// Private to the runtime.
#pragma once

#include <vector>

#include <kivext/types.hpp>

namespace kivext::detail {

// Turns each "resource" and "resource_link" block into the text block of its HostText, and
// empties the resource members of every other block.
void toHostBlocks(std::vector<ToolContent>& blocks);

// Folds r's messages into its prompt's text (see Response::Messages) and empties them.
void toHostResponse(Response& r);

}  // namespace kivext::detail
