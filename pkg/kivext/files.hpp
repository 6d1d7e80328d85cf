// Files an extension keeps: lexical path cleaning, directory creation with missing parents,
// and the bounded read of a whole file. The durable write is <kivext/durable_file.hpp>, the
// directory to keep files in <kivext/data_dir.hpp>. Raw descriptors and system calls,
// retried on EINTR, so that errors carry the system's own reason ("open /x/todos.json:
// Permission denied") and nothing is buffered behind the caller's back.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <kivext/result.hpp>

namespace kivext {

// Returns path cleaned lexically: repeated separators and "." elements removed, an element
// followed by ".." removed with it, ".." at the root dropped, "." for an empty result.
std::string CleanPath(std::string_view path);

// Creates dir and any missing parents, each with mode (less the umask); an existing
// directory is accepted, anything else at one of the names is an error.
Status MakeDirs(const std::string& dir, mode_t mode = 0755);

// Returns the whole content of the file at path (links followed), or nullopt when it does not
// exist; any other failure is an error. Anything but a regular file (a FIFO, a device, a
// directory) is an error, found without blocking on it: a FIFO never hangs the read. The read
// stops a margin (1 MiB) past the size the file had when it was opened, so a file that keeps
// growing is an error, not a read without end; a file of more than maxBytes is an error with
// ErrorCode::kTooLong, its bytes not read.
Result<std::optional<std::string>> ReadFileBounded(
    const std::string& path, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace kivext
