// The file system operations of the store: lexical path cleaning, directory creation with
// missing parents, and reading a whole file. Raw descriptors and system calls, retried on
// EINTR, so that errors carry the system's own reason and nothing is buffered behind our back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <kivext/result.hpp>

namespace todo {

// Returns path cleaned lexically: repeated separators and "." elements removed, an element
// followed by ".." removed with it, ".." at the root dropped, "." for an empty result.
std::string cleanPath(std::string_view path);

// Returns the directory part of path (what precedes its last "/"), "." when it has none.
std::string dirName(std::string_view path);

// Returns the error "<op> <path>: <reason of errnum>".
kivext::Error sysError(std::string_view op, std::string_view path, int errnum);

// Creates dir and any missing parents, each with mode (less the umask); an existing
// directory is accepted.
kivext::Status makeDirs(const std::string& dir, mode_t mode);

// Returns the whole content of the file at path (links followed), or nullopt when it does not
// exist; any other failure is an error. Anything but a regular file is an error, found without
// blocking on it, and the read stops a margin past the size the file had when it was opened.
kivext::Result<std::optional<std::string>> readWholeFile(const std::string& path);

}  // namespace todo
