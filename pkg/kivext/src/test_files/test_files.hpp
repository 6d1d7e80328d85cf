// Test pieces shared by the SDK's file tests and the examples' unit tests: names
// for table rows, a temporary directory, whole-file and directory helpers, and nodes that are
// not regular files.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kivext::test_files {

// Names each row of a parameterised table by its `name` field.
struct CaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& row) const {
    return row.param.name;
  }
};

// A fresh directory made from a mkdtemp template, removed with everything in it at the end.
// Its owner's permissions are given back first, so a test may take them away.
class TempDir {
 public:
#ifdef KIVEXT_BINARY_DIR
  // Under the build tree, which the tests may write.
  TempDir() : TempDir(std::string(KIVEXT_BINARY_DIR) + "/unit-files-XXXXXX") {}
#endif
  explicit TempDir(std::string tmpl) {
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const {
    return path_;
  }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns the names in dir but "." and "..", sorted; none when it cannot be read.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (d) ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Puts something that is not a regular file at path, in dir: a FIFO when target is "", else a
// link to target, where "DEV" stands for a private character device made in dir with
// /dev/null's numbers (so a test never risks the system's own; it needs root, and the test is
// skipped without). Sets *node to the node itself: path, or where the link leads. The caller
// returns when the test is skipped or failed.
inline void makeNotARegularFile(const TempDir& dir, const std::string& path,
                                const std::string& target, std::string* node) {
  *node = path;
  if (target.empty()) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    return;
  }
  *node = target == "DEV" ? dir / "null" : target;
  if (target == "DEV") {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    ASSERT_EQ(::mknod(node->c_str(), S_IFCHR | 0666, null.st_rdev), 0);
  }
  ASSERT_EQ(::symlink(node->c_str(), path.c_str()), 0);
}

}  // namespace kivext::test_files
