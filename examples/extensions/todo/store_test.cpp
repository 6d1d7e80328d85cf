#include "store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <kivext/durable_file.hpp>
#include "store_file.hpp"
#include "test_support.hpp"

namespace todo {
namespace {

using test::Harness;
using test::hostWithDirs;
using test::makeNotARegularFile;
using test::namesIn;
using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string kStarterFile =
    "{\n  \"items\": [\n    {\n      \"text\": \"Build something fun\",\n      \"done\": false\n"
    "    }\n  ],\n  \"cursor\": 0\n}";

// Uses lstat, so a link counts as existing even when its target does not. Any failure of the call
// reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Returns a copy taken under the lock, so the result can be inspected after the lock is gone. The
// mutex is not recursive: do not call this while holding a.mu.
store loadedStore(app& a) {
  std::lock_guard<std::mutex> lock(a.mu);
  return a.st;
}

TEST(EnsureLoaded, AFreshDirectoryGetsTheStarterFile) {
  TempDir tmp;
  // None of a, b and data exists yet, so the load has to create the whole chain before it can save
  // the starter.
  Harness h(hostWithDirs(tmp / "a/b/data", tmp / "ext"));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(readFile(tmp / "a/b/data/todos.json"), kStarterFile);
  EXPECT_EQ(h.a().path, tmp / "a/b/data/todos.json");
  EXPECT_FALSE(exists(tmp / "ext")) << "DataDir wins over ExtensionDir";
  store want;
  want.items().push_back({"Build something fun", false});
  EXPECT_EQ(loadedStore(h.a()), want);
}

TEST(EnsureLoaded, UsesExtensionDirWhenDataDirIsEmpty) {
  TempDir tmp;
  Harness h(hostWithDirs("", tmp / "ext"));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(readFile(tmp / "ext/todos.json"), kStarterFile);
}

TEST(EnsureLoaded, WithoutDirectoriesFailsAndLoadsOnceTheHostNamesOne) {
  TempDir tmp;
  Harness h(hostWithDirs("", ""));
  auto s = ensureLoaded(h.a());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "host did not provide extension_dir/data_dir");
  // The load clears the path before asking for a directory and sets it only on success, so a
  // failure here leaves it empty.
  EXPECT_TRUE(h.a().path.empty());

  h.setHost(hostWithDirs(tmp / "data"));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(readFile(tmp / "data/todos.json"), kStarterFile);
}

TEST(EnsureLoaded, ADirectoryThatCannotBeMadeIsRetried) {
  TempDir tmp;
  // A regular file where a parent directory is needed makes mkdir fail for every user, root
  // included, which permission bits would not.
  writeFile(tmp / "blocker", "x");
  Harness h(hostWithDirs(tmp / "blocker/data"));
  auto s = ensureLoaded(h.a());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("mkdir"), std::string::npos) << s.error().message;
  EXPECT_TRUE(h.a().path.empty());
  ASSERT_EQ(::unlink((tmp / "blocker").c_str()), 0);
  EXPECT_TRUE(ensureLoaded(h.a()).ok());
}

// wantAbsent tells a null list from an empty one; wantItems is compared only when the list is
// present.
struct ExistingFileCase {
  const char* name;
  std::string content;
  std::vector<todoItem> wantItems;
  bool wantAbsent;
  std::int64_t wantCursor;
};

class LoadExisting : public ::testing::TestWithParam<ExistingFileCase> {};

TEST_P(LoadExisting, ReadsWithoutRewriting) {
  TempDir tmp;
  writeFile(tmp / "todos.json", GetParam().content);
  Harness h(hostWithDirs(tmp.path()));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  const store st = loadedStore(h.a());
  EXPECT_EQ(st.Items.has_value(), !GetParam().wantAbsent);
  if (st.Items) {
    EXPECT_EQ(*st.Items, GetParam().wantItems);
  }
  EXPECT_EQ(st.Cursor, GetParam().wantCursor);
  // Holds for the clamped rows too: the cursor is corrected in memory while the file keeps its old
  // value until the next save.
  EXPECT_EQ(readFile(tmp / "todos.json"), GetParam().content) << "a load never writes";
}

// Left open after the cursor key; a case completes it with a number and the closing brace, as in
// kThree + "7}".
const std::string kThree = R"({"items":[{"text":"a"},{"text":"b"},{"text":"c"}],"cursor":)";

// With three items, cursor 7 is clamped to 2, the last index, and -4 to 0. With none, 5 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadExisting,
    ::testing::Values(
        ExistingFileCase{"zero_bytes", "", {}, true, 0},
        ExistingFileCase{"null", "null", {}, true, 0},
        ExistingFileCase{
            "cursor_past_the_end_clamped", kThree + "7}", {{"a"}, {"b"}, {"c"}}, false, 2},
        ExistingFileCase{
            "negative_cursor_clamped", kThree + "-4}", {{"a"}, {"b"}, {"c"}}, false, 0},
        ExistingFileCase{"cursor_on_empty_list", R"({"items":[],"cursor":5})", {}, false, 0}),
    test::CaseName());

TEST(EnsureLoaded, AZeroByteFileStaysEmptyUntilTheNextSaveWhichWritesNull) {
  TempDir tmp;
  writeFile(tmp / "todos.json", "");
  Harness h(hostWithDirs(tmp.path()));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(readFile(tmp / "todos.json"), "");
  std::lock_guard<std::mutex> lock(h.a().mu);
  // Nothing has called items() since the load, so the list is still absent and is written as null
  // rather than [].
  ASSERT_TRUE(saveLocked(h.a()).ok());
  EXPECT_EQ(readFile(tmp / "todos.json"), "{\n  \"items\": null,\n  \"cursor\": 0\n}");
}

// Keys match without regard to case, so the values survive. The spellings and the unknown x and v
// have no place in the store, and the save rewrites the whole file from the store.
TEST(EnsureLoaded, UnknownAndMisspelledKeysAreGoneAfterTheNextSave) {
  TempDir tmp;
  writeFile(tmp / "todos.json", R"({"Items":[{"TEXT":"a","Done":true,"x":1}],"CURSOR":0,"v":2})");
  Harness h(hostWithDirs(tmp.path()));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  std::lock_guard<std::mutex> lock(h.a().mu);
  ASSERT_TRUE(saveLocked(h.a()).ok());
  EXPECT_EQ(readFile(tmp / "todos.json"),
            "{\n  \"items\": [\n    {\n      \"text\": \"a\",\n      \"done\": true\n    }\n"
            "  ],\n  \"cursor\": 0\n}");
}

// A file that exists but does not load is reported on every call and never written over;
// once mended, the next call loads it.
struct BadFileCase {
  const char* name;
  std::string content;
};

class BadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, IsReportedEachTimeNeverOverwrittenAndLoadsOnceMended) {
  TempDir tmp;
  writeFile(tmp / "todos.json", GetParam().content);
  Harness h(hostWithDirs(tmp.path()));
  for (int call = 0; call < 3; ++call) {
    auto s = ensureLoaded(h.a());
    ASSERT_FALSE(s.ok()) << "call " << call;
    EXPECT_NE(s.error().message.find("offset"), std::string::npos) << s.error().message;
    // Scoped to the loop body, so the lock is released before the next round's ensureLoaded takes
    // it.
    std::lock_guard<std::mutex> lock(h.a().mu);
    // The path is already set at this point, since it is stored before the file is read; it is the
    // false loaded flag that makes the save refuse.
    EXPECT_FALSE(saveLocked(h.a()).ok()) << "a save must not replace the bad file";
  }
  EXPECT_EQ(readFile(tmp / "todos.json"), GetParam().content);

  // No new Harness and no reset: the same app reads the file again because the earlier failures
  // left loaded false.
  writeFile(tmp / "todos.json", R"({"items":[{"text":"mended"}]})");
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(loadedStore(h.a()).items()[0].Text, "mended");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadFile,
    ::testing::Values(BadFileCase{"whitespace_only", "  \n"}, BadFileCase{"top_level_array", "[]"},
                      BadFileCase{"done_is_a_string", R"({"items":[{"done":"no"}]})"},
                      BadFileCase{"cut_off", R"({"items":[)"}),
    test::CaseName());

TEST(EnsureLoaded, AnUnreadableFileIsReportedAndLeftAlone) {
  TempDir tmp;
  // A directory in the file's place cannot be read as a file whoever runs the test, so the failure
  // does not depend on permissions.
  ASSERT_EQ(::mkdir((tmp / "todos.json").c_str(), 0755), 0);
  Harness h(hostWithDirs(tmp.path()));
  auto s = ensureLoaded(h.a());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find(tmp / "todos.json"), std::string::npos) << s.error().message;
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "todos.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Looks at the path itself without following a link, so a link reports S_IFLNK. If lstat fails,
// the check is recorded and the zeroed struct gives type 0.
mode_t typeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & S_IFMT;
}

// What todos.json is, or what its link leads to, when it is not a regular file: a load
// failure every time, and no save replaces it (a private device node stands for /dev/null).
struct ShapeCase {
  const char* name;
  std::string target;  // "" for a FIFO in place of todos.json; else a node the link leads to
  mode_t targetType;
};

class NotARegularFile : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(NotARegularFile, IsALoadFailureAndIsNeverReplaced) {
  TempDir tmp;
  const std::string path = tmp / "todos.json";
  std::string node;
  makeNotARegularFile(tmp, path, GetParam().target, &node);
  // A skip or fatal failure inside the helper returns from the helper alone, so the test has to
  // stop itself here.
  if (IsSkipped() || HasFatalFailure()) return;
  Harness h(hostWithDirs(tmp.path()));
  for (int call = 0; call < 2; ++call) {
    auto s = ensureLoaded(h.a());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, path + " is not a regular file");
    std::lock_guard<std::mutex> lock(h.a().mu);
    // Puts an unsaved item in memory, to show that a changed store is still refused as long as no
    // load has succeeded.
    h.a().st.items().push_back({"typed anyway", false});
    EXPECT_FALSE(saveLocked(h.a()).ok());
  }
  EXPECT_EQ(typeOf(node), GetParam().targetType);
  if (node != path) {
    EXPECT_EQ(typeOf(path), static_cast<mode_t>(S_IFLNK));
  }
}

// A plain blocking open of a FIFO waits for a writer, and /dev/zero has no end, so the load has to
// turn these down by type rather than try to read them to the end.
INSTANTIATE_TEST_SUITE_P(Table, NotARegularFile,
                         ::testing::Values(ShapeCase{"fifo", "", S_IFIFO},
                                           ShapeCase{"link_to_a_char_device", "DEV", S_IFCHR},
                                           ShapeCase{"link_to_dev_zero", "/dev/zero", S_IFCHR}),
                         test::CaseName());

TEST(EnsureLoaded, ADirectoryNameHoldingANulIsAFailureBeforeAnythingIsMade) {
  TempDir tmp;
  // The length 9 is needed: built from the bare literal, the string would stop at the NUL and
  // become "/nul".
  const std::string dir = tmp.path() + std::string("/nul\0tail", 9);
  Harness h(hostWithDirs(dir));
  auto s = ensureLoaded(h.a());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "data_dir \"" + tmp.path() + "/nul\\x00tail\" holds a NUL byte");
  EXPECT_TRUE(h.a().path.empty());
  // Passed on as a C string, the name would have ended at the NUL and a directory "nul" would have
  // been made; an empty listing shows that did not happen.
  EXPECT_TRUE(namesIn(tmp.path()).empty());

  // With data_dir empty the fallback is tried, and the error has to name extension_dir, the
  // setting that holds the bad name. The rfind at position 0 below tests for a prefix.
  h.setHost(hostWithDirs("", dir));
  auto ext = ensureLoaded(h.a());
  ASSERT_FALSE(ext.ok());
  EXPECT_EQ(ext.error().message.rfind("extension_dir \"", 0), 0u) << ext.error().message;
  EXPECT_TRUE(namesIn(tmp.path()).empty());

  h.setHost(hostWithDirs(tmp / "mended"));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(readFile(tmp / "mended/todos.json"), kStarterFile);
}

// Each attempt clears the path and works it out again from the current host, so the failure in a
// does not tie the app to a. The later save must go to b alone and leave the unreadable file in a
// as it was.
TEST(EnsureLoaded, ARetryAfterAFailedLoadUsesTheNewerHandshakesDirectory) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "a").c_str(), 0755), 0);
  writeFile(tmp / "a/todos.json", "not json");
  ASSERT_EQ(::mkdir((tmp / "b").c_str(), 0755), 0);
  writeFile(tmp / "b/todos.json", R"({"items":[{"text":"from b"}]})");
  Harness h(hostWithDirs(tmp / "a"));
  ASSERT_FALSE(ensureLoaded(h.a()).ok());
  h.setHost(hostWithDirs(tmp / "b"));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(h.a().path, tmp / "b/todos.json");
  EXPECT_EQ(loadedStore(h.a()).items().at(0).Text, "from b");
  std::lock_guard<std::mutex> lock(h.a().mu);
  h.a().st.items().push_back({"added", false});
  ASSERT_TRUE(saveLocked(h.a()).ok());
  EXPECT_EQ(readFile(tmp / "a/todos.json"), "not json");
  EXPECT_NE(readFile(tmp / "b/todos.json").find("added"), std::string::npos);
}

TEST(EnsureLoaded, AStarterFileThatCannotBeWrittenIsRetried) {
  TempDir tmp;
  // A dangling link into a directory that does not exist: reading sees no file, and the
  // starter save cannot create the target.
  ASSERT_EQ(::symlink("missing/todos.json", (tmp / "todos.json").c_str()), 0);
  Harness h(hostWithDirs(tmp.path()));
  ASSERT_FALSE(ensureLoaded(h.a()).ok());
  ASSERT_EQ(::mkdir((tmp / "missing").c_str(), 0755), 0);
  // The failed save put loaded back to false and emptied the store, so this call starts afresh.
  // The starter appears at the link's target, which shows that the save went through the link.
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(readFile(tmp / "missing/todos.json"), kStarterFile);
}

TEST(EnsureLoaded, ALeftoverTemporaryFileIsNeverRead) {
  TempDir tmp;
  writeFile(tmp / (kivext::DurableTempPrefix("todos.json") + "Qw3rty"),
            R"({"items":[{"text":"ghost"}]})");
  Harness h(hostWithDirs(tmp.path()));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(loadedStore(h.a()).items()[0].Text, "Build something fun");
  EXPECT_FALSE(exists(tmp / (kivext::DurableTempPrefix("todos.json") + "Qw3rty")))
      << "the starter save removes it";
}

TEST(EnsureLoaded, ALoadedStoreIsNeverReadAgain) {
  TempDir tmp;
  Harness h(hostWithDirs(tmp.path()));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  // Changing the file behind the app has no effect once loaded is true: ensureLoaded returns
  // before reading, and the list in memory stays the one a later save would write.
  writeFile(tmp / "todos.json", "not json");
  EXPECT_TRUE(ensureLoaded(h.a()).ok());
  EXPECT_EQ(loadedStore(h.a()).items()[0].Text, "Build something fun");
}

TEST(SaveLocked, ClampsFirstAndWritesEmptyListsAsBrackets) {
  TempDir tmp;
  Harness h(hostWithDirs(tmp.path()));
  ASSERT_TRUE(ensureLoaded(h.a()).ok());
  std::lock_guard<std::mutex> lock(h.a().mu);
  // Clearing the vector keeps the optional present, hence [] in the file and not null.
  h.a().st.items().clear();
  h.a().st.Cursor = 3;
  ASSERT_TRUE(saveLocked(h.a()).ok());
  EXPECT_EQ(h.a().st.Cursor, 0);
  EXPECT_EQ(readFile(tmp / "todos.json"), "{\n  \"items\": [],\n  \"cursor\": 0\n}");
}

struct ClampCase {
  const char* name;
  std::size_t items;
  std::int64_t cursor;
  std::int64_t want;
};

class Clamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamp, KeepsTheCursorOnAnItem) {
  TempDir tmp;
  Harness h(hostWithDirs(tmp.path()));
  app& a = h.a();
  a.st.items().assign(GetParam().items, todoItem{"t", false});
  // Turns the zero-item cases into an absent list, so the clamp is tried where size() has no
  // vector to ask.
  if (GetParam().items == 0) a.st.Items.reset();
  a.st.Cursor = GetParam().cursor;
  clampLocked(a);
  EXPECT_EQ(a.st.Cursor, GetParam().want);
}

// Cursor 3 on three items is one past the last index and becomes 2, as does 1000; 1 is in range
// and stays.
INSTANTIATE_TEST_SUITE_P(
    Table, Clamp,
    ::testing::Values(ClampCase{"empty", 0, 4, 0}, ClampCase{"empty_negative", 0, -1, 0},
                      ClampCase{"negative", 3, -1, 0}, ClampCase{"past_the_end", 3, 3, 2},
                      ClampCase{"far_past_the_end", 3, 1000, 2}, ClampCase{"inside", 3, 1, 1}),
    test::CaseName());

TEST(TodosPath, JoinsAndCleans) {
  EXPECT_EQ(todosPath("/data//dir/"), "/data/dir/todos.json");
  EXPECT_EQ(todosPath("./rel"), "rel/todos.json");
}

}  // namespace
}  // namespace todo
