// What serving HTTP asks of the process before it listens: the token, read from its file, and
// room for one descriptor per connection.
#pragma once

#include <string>

#include <kivext/result.hpp>

namespace kivext_mcp {

// The token: the file's first line without its line end and trailing blanks; fails, naming
// the file but never showing its content, when it cannot be read or holds no usable token.
kivext::Result<std::string> ReadTokenFile(const std::string& file);

// As many descriptors as the system lets the process have: each connection takes one.
void RaiseDescriptorLimit();

}  // namespace kivext_mcp
