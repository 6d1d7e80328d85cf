// The pieces of the file operations shared by their sources: errors in the system's words and
// the directory part of a path.
#pragma once

#include <string>
#include <string_view>

#include <kivext/result.hpp>

namespace kivext::detail {

// Returns the directory part of path (what precedes its last "/"), "." when it has none.
std::string dirName(std::string_view path);

// Returns the error "<op> <path>: <reason of errnum>", with ErrorCode::kIO.
Error sysError(std::string_view op, std::string_view path, int errnum);

}  // namespace kivext::detail
