// The directory an extension keeps its files in: which of the host's directories, made with
// its parents, and the errors when there is none to make.
#include <kivext/data_dir.hpp>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include <kivext/extension.hpp>

#include "extension_peer.hpp"
#include "piped_handle.hpp"
#include "test_files.hpp"

namespace kivext {
namespace {

using detail::ExtensionPeer;
using detail::PipedHandle;

// Follows links, so a link to a directory counts as one, and a path that cannot be read with stat
// gives false.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(DataDir, IsTheHostsDirectoryMadeWithItsParents) {
  test_files::TempDir tmp;
  test_files::writeFile(tmp / "file", "x");
  const struct {
    const char* name;
    std::string dataDir;
    std::string extensionDir;
    std::string want;   // the directory returned, made
    std::string error;  // else the error
  } cases[] = {
      {"the data directory first", tmp / "data/a/b", tmp / "ext", tmp / "data/a/b", ""},
      {"else the extension directory", "", tmp / "ext/c", tmp / "ext/c", ""},
      {"an existing one", tmp.path(), "", tmp.path(), ""},
      {"neither", "", "", "", "host did not provide extension_dir/data_dir"},
      {"a NUL byte", std::string("a\0b", 3), "", "", "data_dir \"a\\x00b\" holds a NUL byte"},
      {"a file in the way", tmp / "file/d", "", "", "mkdir " + tmp / "file" + ": Not a directory"},
  };
  for (const auto& c : cases) {
    PipedHandle h;
    HostInfo info;
    info.ProtocolVersion = 1;  // a hello_ack came
    info.DataDir = c.dataDir;
    info.ExtensionDir = c.extensionDir;
    ExtensionPeer::setHost(h.ext(), info);
    Result<std::string> got = DataDir(h.ext());
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.name;
      EXPECT_TRUE(isDirectory(c.want)) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
  }
}

// Before the handshake the directories are not missing, they are not known yet; a hello_ack
// that names neither is the host's doing.
TEST(DataDir, BeforeTheHandshakeThereIsNoneYet) {
  PipedHandle h;
  Result<std::string> got = DataDir(h.ext());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message,
            "no extension_dir/data_dir yet: the host's hello_ack has not come");
}

}  // namespace
}  // namespace kivext
