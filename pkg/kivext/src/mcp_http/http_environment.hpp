// The HTTP options of an extension that serves Streamable HTTP itself (Run's MCP mode), read
// from its environment: KIVEXT_MCP_HTTP=[HOST:]PORT asks for HTTP, and each option of
// kivext-mcp --http has its variable beside it (http_options.hpp names them), with the same
// rules: loopback unless a token file is given, '*' as an origin only with a token.
#pragma once

#include <functional>
#include <optional>

#include <kivext/result.hpp>

#include "http_options.hpp"

namespace kivext_mcp {

// The variable that asks for HTTP, and the prefix every variable of it starts with (the
// host simulator and kivext-mcp keep all of them from their child).
inline constexpr const char* kHttpVariable = "KIVEXT_MCP_HTTP";
inline constexpr const char* kHttpVariablePrefix = "KIVEXT_MCP_";

// A variable's value, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The options, or nothing when KIVEXT_MCP_HTTP is not set (stdio, and none of the others may
// be set then). Fails on any value it cannot take, naming the variable; KIVEXT_MCP_ALLOW_ORIGIN
// holds origins separated by commas.
kivext::Result<std::optional<HttpOptions>> HttpOptionsFromEnvironment(
    const EnvironmentLookup& lookup);

}  // namespace kivext_mcp
