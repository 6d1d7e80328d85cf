// The directory an extension keeps its files in.
#pragma once

#include <string>

#include <kivext/result.hpp>

namespace kivext {

class Extension;

// Returns the directory ext should keep its files in: the host's data directory, else its
// extension directory (from the latest "hello_ack", see Extension::Host), created with its
// missing parents (mode 0755 less the umask) when it does not exist yet. The path is the
// host's, as given. Fails with "host did not provide extension_dir/data_dir" when the host
// named neither, with "no extension_dir/data_dir yet: the host's hello_ack has not come"
// before its "hello_ack" arrives, when the name holds a NUL byte, or with
// the file system's error when it cannot be made ("mkdir /ro/x: Permission denied").
//
// Call it in a handler, when it first needs the directory, rather than once at start: the
// handshake has then arrived, and a directory removed or mended meanwhile is made again.
Result<std::string> DataDir(const Extension& ext);

}  // namespace kivext
