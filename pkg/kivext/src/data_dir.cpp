#include <kivext/data_dir.hpp>

#include <kivext/extension.hpp>
#include <kivext/files.hpp>
#include <kivext/format.hpp>

namespace kivext {

Result<std::string> DataDir(const Extension& ext) {
  const HostInfo host = ext.Host();
  const bool data = !host.DataDir.empty();
  std::string dir = data ? host.DataDir : host.ExtensionDir;
  if (dir.empty()) {
    // Before the hello_ack every field is at its default: the directories are not missing,
    // they have not been told yet.
    if (host == HostInfo{}) {
      return Error{"no extension_dir/data_dir yet: the host's hello_ack has not come"};
    }
    return Error{"host did not provide extension_dir/data_dir"};
  }
  // The system's calls end a name at its first NUL: "a\0b" would make and use "a".
  if (dir.find('\0') != std::string::npos) {
    return Error{Format("%s %q holds a NUL byte", data ? "data_dir" : "extension_dir", dir)};
  }
  if (Status s = MakeDirs(dir, 0755); !s) return s.error();
  return dir;
}

}  // namespace kivext
