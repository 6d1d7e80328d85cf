// What a tool may say of itself beside its name, description and schema: a title for people
// and hints about what a call does. MCP clients show them (tools/list); the host protocol has
// no place for them, so under the host they are not sent and the tool's announcement stays
// byte for byte what it is without them.
#pragma once

#include <optional>
#include <string>

namespace kivext {

// Hints about a tool's calls, for a client deciding whether to ask the user first. A hint
// left unset is not sent (the client then assumes the protocol's default). Hints only: a
// client must not trust them for safety. Every member is initialised, so that designated
// initialisers may name only the hints they set.
struct ToolAnnotations {
  std::optional<bool> ReadOnly = {};     // "readOnlyHint": a call changes nothing
  std::optional<bool> Destructive = {};  // "destructiveHint": a call may remove or overwrite
  std::optional<bool> Idempotent = {};   // "idempotentHint": calling twice does what once does
  std::optional<bool> OpenWorld = {};    // "openWorldHint": a call reaches beyond the extension

  bool operator==(const ToolAnnotations&) const = default;
};

// The options of a tool's registration (Extension::Tool with ToolOptions).
struct ToolOptions {
  // The tool's name for people ("Manage todos"), sent as "title" and as the annotations'
  // "title" (where clients of older protocol versions look for it); empty: none.
  std::string Title = {};
  ToolAnnotations Annotations = {};

  bool operator==(const ToolOptions&) const = default;
};

}  // namespace kivext
