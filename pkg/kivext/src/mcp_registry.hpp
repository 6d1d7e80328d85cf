// What an extension registers for MCP clients alone: resources, templates, completers and
// instructions. Part of the handle's state, guarded by its registry lock. Private to the
// runtime.
#pragma once

#include <string>
#include <vector>

#include <kivext/resources.hpp>

#include "mcp/uri_template.hpp"

namespace kivext::detail {

struct McpRegistry {
  struct resourceDef {
    ResourceInfo info;
    ResourceReader read;
  };
  struct templateDef {
    ResourceTemplateInfo info;
    mcp::UriTemplate parsed;
    ResourceReader read;
  };
  struct completerDef {
    std::string refType;  // mcp::kPromptRef or mcp::kTemplateRef
    std::string refName;
    std::string argument;
    Completer complete;
  };

  std::vector<resourceDef> resources;  // one per URI, in registration order
  std::vector<templateDef> templates;  // one per template text, in registration order
  std::vector<completerDef> completers;
  std::string instructions;
  // Set once Run has started in MCP mode with the mapping in place: a registration from then
  // on goes to the mapping as a private frame (list changes), and updates are sent.
  bool live = false;
};

}  // namespace kivext::detail
