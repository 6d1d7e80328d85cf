/*
 * Checks writeFileDurable and saveTarget against a real file system: each test works in its own
 * temporary directory, saves there, then reads back content, permission bits, link status and
 * directory listings. Listings matter as much as content, because a stray temporary file shows up
 * only there. Two behaviours, the mode of a new file and saving through a symbolic link, are
 * driven by tables of cases; the rest are single scenarios, including saves that must fail.
 */
#include "durable_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace todo {
namespace {

using test::namesIn;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Follows links, since it uses stat, and masks off the file type, leaving the permission, set-id
// and sticky bits.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so the destructor puts the old one back even when an
// ASSERT returns from the test early; otherwise later tests would create files under the wrong
// mask.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

struct NewFileCase {
  const char* name;
  mode_t umask;
  mode_t want;
};

class NewFileMode : public ::testing::TestWithParam<NewFileCase> {};

// The wanted modes are 0644 with the umask's bits cleared: 027 takes write from the group and
// everything from others, giving 0640, while 022 clears only bits that 0644 lacks.
TEST_P(NewFileMode, Is0644LessTheUmask) {
  TempDir tmp;
  UmaskGuard guard(GetParam().umask);
  ASSERT_TRUE(writeFileDurable(tmp / "todos.json", "new").ok());
  EXPECT_EQ(readFile(tmp / "todos.json"), "new");
  EXPECT_EQ(modeOf(tmp / "todos.json"), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Table, NewFileMode,
                         ::testing::Values(NewFileCase{"umask_022", 022, 0644},
                                           NewFileCase{"umask_077", 077, 0600},
                                           NewFileCase{"umask_000", 0, 0644},
                                           NewFileCase{"umask_027", 027, 0640}),
                         test::CaseName());

// A mode of 0664 survives a umask of 022 only because fchmod, unlike file creation, ignores the
// umask. A file of mode 0444 can still be replaced, since the rename needs write permission on the
// directory, not on the old file.
TEST(DurableWrite, AReplacedFileKeepsItsPermissionBits) {
  for (mode_t bits : {0600u, 0640u, 0664u, 0444u}) {
    TempDir tmp;
    writeFile(tmp / "todos.json", "old");
    ASSERT_EQ(::chmod((tmp / "todos.json").c_str(), bits), 0);
    ASSERT_TRUE(writeFileDurable(tmp / "todos.json", "new").ok());
    EXPECT_EQ(readFile(tmp / "todos.json"), "new");
    EXPECT_EQ(modeOf(tmp / "todos.json"), bits) << std::oct << bits;
  }
}

// The first save creates the file and the second replaces it, so both paths are covered.
TEST(DurableWrite, LeavesNoTemporaryFileBehind) {
  TempDir tmp;
  ASSERT_TRUE(writeFileDurable(tmp / "todos.json", "1").ok());
  ASSERT_TRUE(writeFileDurable(tmp / "todos.json", "2").ok());
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"todos.json"});
}

struct LinkCase {
  const char* name;
  std::string linkTarget;  // as stored in the link at <tmp>/data/todos.json
  std::string realFile;    // relative to <tmp>
  bool targetExists;
};

class SymbolicLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SymbolicLink, StaysALinkAndItsTargetIsReplaced) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "data").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "real").c_str(), 0755), 0);
  std::string target = GetParam().linkTarget;
  // The temporary directory's path is known only at run time, so the table writes ABS/ for it;
  // substr(4) drops that marker.
  if (target.rfind("ABS/", 0) == 0) target = tmp.path() + "/" + target.substr(4);
  const std::string link = tmp / "data/todos.json";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  if (GetParam().targetExists) writeFile(tmp / GetParam().realFile, "old");

  ASSERT_TRUE(writeFileDurable(link, "new").ok());

  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(tmp / GetParam().realFile), "new");
  EXPECT_EQ(namesIn(tmp / "data"), std::vector<std::string>{"todos.json"})
      << "the new file goes beside the target, not beside the link";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SymbolicLink,
    ::testing::Values(LinkCase{"relative_target", "../real/list.json", "real/list.json", true},
                      LinkCase{"absolute_target", "ABS/real/list.json", "real/list.json", true},
                      LinkCase{"dangling_target_created", "../real/new.json", "real/new.json",
                               false}),
    test::CaseName());

TEST(SymbolicLink, AChainOfLinksIsFollowedToItsEnd) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "b").c_str(), 0755), 0);
  writeFile(tmp / "b/file", "old");
  ASSERT_EQ(::symlink("../b/file", (tmp / "a/second").c_str()), 0);
  ASSERT_EQ(::symlink("a/second", (tmp / "todos.json").c_str()), 0);
  auto target = saveTarget(tmp / "todos.json");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(*target, tmp.path() + "/a/../b/file");
  ASSERT_TRUE(writeFileDurable(tmp / "todos.json", "new").ok());
  EXPECT_EQ(readFile(tmp / "b/file"), "new");
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "a/second").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The link names itself, so each hop yields the same path until the hop limit ends the loop with
// ELOOP.
TEST(SymbolicLink, ALoopIsAnError) {
  TempDir tmp;
  ASSERT_EQ(::symlink("todos.json", (tmp / "todos.json").c_str()), 0);
  EXPECT_FALSE(writeFileDurable(tmp / "todos.json", "x").ok());
}

TEST(DurableWrite, RemovesTheLeftoversOfCutOffSaves) {
  TempDir tmp;
  writeFile(tmp / "todos.json", "old");
  const std::string prefix = tempPrefix("todos.json");
  EXPECT_EQ(prefix, ".todos.json.tmp-");
  writeFile(tmp / (prefix + "AbC123"), "{ half a fi");
  writeFile(tmp / (prefix + "zzzzzz"), "");
  // A leftover must match the prefix and have exactly six characters after it; this suffix has
  // eleven.
  writeFile(tmp / (prefix + "toolongname"), "kept: not a name a save makes");
  writeFile(tmp / ".other.json.tmp-AbC123", "kept: another file's");
  ASSERT_TRUE(writeFileDurable(tmp / "todos.json", "new").ok());
  EXPECT_EQ(readFile(tmp / "todos.json"), "new");
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{".other.json.tmp-AbC123",
                                                           prefix + "toolongname", "todos.json"}));
}

TEST(DurableWrite, AFailedSaveLeavesTheOldContent) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "data").c_str(), 0755), 0);
  writeFile(tmp / "data/todos.json", "old");
  // A directory where the file should be: the rename fails after the temporary file is
  // written, and the temporary file is taken away again.
  ASSERT_EQ(::mkdir((tmp / "dir.json").c_str(), 0755), 0);
  writeFile(tmp / "dir.json/inside", "x");
  auto s = writeFileDurable(tmp / "dir.json", "new");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("rename"), std::string::npos) << s.error().message;
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"data", "dir.json"}));

  // Fails earlier than the case above: the directory cannot be opened, so no temporary file is
  // created and the error names the directory.
  auto missingDir = writeFileDurable(tmp / "gone/todos.json", "new");
  ASSERT_FALSE(missingDir.ok());
  EXPECT_NE(missingDir.error().message.find(tmp / "gone"), std::string::npos);
  EXPECT_EQ(readFile(tmp / "data/todos.json"), "old");
}

TEST(DurableWrite, WritesLargeContentWhole) {
  TempDir tmp;
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(writeFileDurable(tmp / "todos.json", big).ok());
  EXPECT_EQ(readFile(tmp / "todos.json"), big);
}

}  // namespace
}  // namespace todo
