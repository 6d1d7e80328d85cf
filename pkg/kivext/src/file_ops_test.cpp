/*
 * Exercises path cleaning, directory creation and bounded reading, mostly against real files.
 * CleanPath is checked as pure text from a table, with no file system behind it. The tests that
 * make files or directories put them under a TempDir of their own, so they share no state on disk.
 * The ReadFileBounded tests tell apart three outcomes: content, an ok result holding no value for
 * a missing file, and an error. Shapes that are not regular files run through one parameterized
 * test fed by small maker functions.
 */
#include <kivext/files.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace kivext {
namespace {

struct PathCase {
  const char* name;
  std::string input;
  std::string want;
};

class CleanPathCases : public ::testing::TestWithParam<PathCase> {};

TEST_P(CleanPathCases, IsLexical) {
  EXPECT_EQ(CleanPath(GetParam().input), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CleanPathCases,
    ::testing::Values(PathCase{"plain", "/a/b/todos.json", "/a/b/todos.json"},
                      PathCase{"repeated_separators", "//a///b//todos.json", "/a/b/todos.json"},
                      PathCase{"dots", "/a/./b/./todos.json", "/a/b/todos.json"},
                      PathCase{"dot_dot", "/a/b/../c/todos.json", "/a/c/todos.json"},
                      PathCase{"dot_dot_at_root", "/../a/todos.json", "/a/todos.json"},
                      PathCase{"relative", "data/todos.json", "data/todos.json"},
                      PathCase{"relative_climbs", "../../x/../todos.json", "../../todos.json"},
                      PathCase{"trailing_slash_dir", "dir/", "dir"},
                      PathCase{"everything_cancels", "a/..", "."}),
    test_files::CaseName());

TEST(MakeDirs, CreatesMissingParentsWith0755LessUmask) {
  test_files::TempDir tmp;
  // mkdir clears the umask's bits from the mode, so the expected 0755 holds only under a known
  // mask: 077 inherited from the shell would give 0700.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(MakeDirs(tmp / "a/b/c", 0755).ok());
  ::umask(old);
  for (const char* sub : {"a", "a/b", "a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp / sub).c_str(), &st), 0) << sub;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so
    // 040755 compares as 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << sub;
  }
  EXPECT_TRUE(MakeDirs(tmp / "a/b/c", 0755).ok()) << "an existing directory is accepted";
}

TEST(MakeDirs, FailsOnAFileInTheWay) {
  test_files::TempDir tmp;
  test_files::writeFile(tmp / "file", "x");
  // stat fails below a regular file, so MakeDirs walks down from the top, passes the directories
  // that exist, and stops at "file", where mkdir reports EEXIST but the element is no directory.
  auto s = MakeDirs(tmp / "file/sub", 0755);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("mkdir "), std::string::npos) << s.error().message;
  // Here the first stat succeeds and finds a non-directory, so the error comes before any mkdir.
  EXPECT_FALSE(MakeDirs(tmp / "file", 0755).ok());
}

TEST(ReadFileBounded, TellsAMissingFileFromOtherFailures) {
  test_files::TempDir tmp;
  auto missing = ReadFileBounded(tmp / "none");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
  auto dir = ReadFileBounded(tmp / "dir");
  ASSERT_FALSE(dir.ok());
  EXPECT_NE(dir.error().message.find(tmp / "dir"), std::string::npos) << dir.error().message;

  // The buffer starts one byte larger than the reported size, so 200000 bytes fit and the spare
  // byte lets the next read report the end without growing it.
  test_files::writeFile(tmp / "big", std::string(200000, 'x'));
  auto big = ReadFileBounded(tmp / "big");
  ASSERT_TRUE(big.ok());
  ASSERT_TRUE(big->has_value());
  EXPECT_EQ(**big, std::string(200000, 'x'));
}

// The shapes a todos.json may have that are not a regular file. Each is refused without
// blocking and without reading from it.
struct ShapeCase {
  const char* name;
  // Makes the shape at path; returns false with a note when it cannot be made here.
  bool (*make)(const std::string& path, std::string& note);
};

bool makeFifo(const std::string& path, std::string&) {
  return ::mkfifo(path.c_str(), 0644) == 0;
}
bool makeLinkToFifo(const std::string& path, std::string&) {
  return ::mkfifo((path + ".fifo").c_str(), 0644) == 0 &&
         ::symlink((path + ".fifo").c_str(), path.c_str()) == 0;
}
// This device never reports an end, so reading until the end would not return.
bool makeLinkToDevZero(const std::string& path, std::string&) {
  return ::symlink("/dev/zero", path.c_str()) == 0;
}
// A private node with /dev/null's numbers, so that no test ever touches the system's own.
bool makeLinkToCharDevice(const std::string& path, std::string& note) {
  struct stat null {};
  if (::geteuid() != 0 || ::stat("/dev/null", &null) != 0) {
    note = "making a device node needs root";
    return false;
  }
  // st_rdev carries the device numbers. Even root may be refused, as in a container, and that
  // becomes a skip.
  if (::mknod((path + ".dev").c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
    note = "mknod refused here";
    return false;
  }
  return ::symlink((path + ".dev").c_str(), path.c_str()) == 0;
}

class NotARegularFile : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(NotARegularFile, IsAnErrorFoundWithoutBlocking) {
  test_files::TempDir tmp;
  const std::string path = tmp / "todos.json";
  std::string note;
  // A maker that leaves the note empty failed unexpectedly, so the test fails; a note means the
  // environment cannot make the shape, so it skips.
  if (!GetParam().make(path, note)) {
    if (!note.empty()) GTEST_SKIP() << note;
    FAIL() << "cannot make " << GetParam().name;
  }
  auto got = ReadFileBounded(path);
  ASSERT_FALSE(got.ok());
  // The exact text shows that the file type check refused it, not a failed open or read.
  EXPECT_EQ(got.error().message, path + " is not a regular file");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotARegularFile,
    ::testing::Values(ShapeCase{"fifo", makeFifo}, ShapeCase{"link_to_a_fifo", makeLinkToFifo},
                      ShapeCase{"link_to_dev_zero", makeLinkToDevZero},
                      ShapeCase{"link_to_a_char_device", makeLinkToCharDevice}),
    test_files::CaseName());

TEST(ReadFileBounded, AFileThatReportsNoSizeIsStillReadWhole) {
  // A kernel file reports size 0 and still has content: the margin covers it.
  auto got = ReadFileBounded("/proc/self/status");
  if (!got.ok()) GTEST_SKIP() << got.error().message;
  ASSERT_TRUE(got->has_value());
  EXPECT_NE((*got)->find("Pid:"), std::string::npos);
}

TEST(ReadFileBounded, AFileOverTheBoundIsTooLongAndOneAtItIsRead) {
  test_files::TempDir tmp;
  test_files::writeFile(tmp / "ten", "0123456789");
  const struct {
    std::size_t maxBytes;
    // With a bound of 10 the buffer holds 11 bytes, and the read at the eleventh finds the end.
    // Bounds 9 and 0 are refused from the reported size before any read.
    bool read;
  } cases[] = {{10, true}, {11, true}, {9, false}, {0, false}};
  for (const auto& c : cases) {
    auto got = ReadFileBounded(tmp / "ten", c.maxBytes);
    ASSERT_EQ(got.ok(), c.read) << c.maxBytes;
    if (c.read) {
      EXPECT_EQ(**got, "0123456789");
    } else {
      EXPECT_EQ(got.error().code, ErrorCode::kTooLong);
      EXPECT_EQ(got.error().message,
                tmp / "ten" + " is larger than " + std::to_string(c.maxBytes) + " bytes");
    }
  }
  // A kernel file reports size 0: the bound still stops its read.
  auto proc = ReadFileBounded("/proc/self/status", 8);
  // The reported size 0 passes the first check, so the bound acts during the read: the buffer
  // grows from 1 to 9 bytes, and filling the ninth proves the content exceeds 8.
  if (proc.ok()) FAIL() << "read " << (*proc)->size() << " bytes past a bound of 8";
  EXPECT_EQ(proc.error().code, ErrorCode::kTooLong);
}

}  // namespace
}  // namespace kivext
