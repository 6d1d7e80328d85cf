/*
 * Checks that a durable save replaces a file whole or leaves the old one, on real files in a fresh
 * temporary directory for each case. The first tests look only at the outcome: content, mode,
 * links followed, and which names remain in the directory. The later ones install recordingSys
 * through ScopedFileSys, which notes the system calls of a save in the global rec and can make a
 * chosen one fail. Such a test must reset rec first, then set the failure it wants, then save
 * inside the seam's scope, and read the notes afterwards.
 */
#include <kivext/durable_file.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kivext/file_sys.hpp>
#include "test_files.hpp"

namespace kivext {
namespace {

using test_files::namesIn;
using test_files::readFile;
using test_files::TempDir;
using test_files::writeFile;

// The mask 07777 keeps the permission, set-ID and sticky bits and drops the file type. When stat
// fails the test is marked failed and the zeroed st gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so it must be put back or later tests would create files
// with the wrong modes. umask() returns the previous value, so one call both sets the new mask and
// saves the old one.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// want is 0644 with the bits of umask taken away: 0644 less 027 is 0640.
struct NewFileCase {
  const char* name;
  mode_t umask;
  mode_t want;
};

class NewFileMode : public ::testing::TestWithParam<NewFileCase> {};

// No file exists yet, so the save never calls fchmod and the mode is what the kernel gives the
// temporary file at its creation.
TEST_P(NewFileMode, Is0644LessTheUmask) {
  TempDir tmp;
  // Declared after tmp, so the directory is made under the normal umask, and the mask is restored
  // before the directory goes.
  UmaskGuard guard(GetParam().umask);
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "new").ok());
  EXPECT_EQ(readFile(tmp / "todos.json"), "new");
  EXPECT_EQ(modeOf(tmp / "todos.json"), GetParam().want);
}

// The row with umask 0 shows that 0644 is the most a new file gets: an empty mask does not turn it
// into 0666.
INSTANTIATE_TEST_SUITE_P(Table, NewFileMode,
                         ::testing::Values(NewFileCase{"umask_022", 022, 0644},
                                           NewFileCase{"umask_077", 077, 0600},
                                           NewFileCase{"umask_000", 0, 0644},
                                           NewFileCase{"umask_027", 027, 0640}),
                         test_files::CaseName());

// 0664 shows that the bits are set with fchmod, which ignores the umask; creation alone under 022
// would give 0644. 0444 works because the temporary file is open for writing before its mode
// changes, and a rename needs write permission on the directory, not on the file.
TEST(DurableWrite, AReplacedFileKeepsItsPermissionBits) {
  for (mode_t bits : {0600u, 0640u, 0664u, 0444u, 0755u, 0700u}) {
    TempDir tmp;
    writeFile(tmp / "todos.json", "old");
    ASSERT_EQ(::chmod((tmp / "todos.json").c_str(), bits), 0);
    ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "new").ok());
    EXPECT_EQ(readFile(tmp / "todos.json"), "new");
    EXPECT_EQ(modeOf(tmp / "todos.json"), bits) << std::oct << bits;
  }
}

// The first save creates the file and the second replaces it, so both paths are checked for a
// temporary name left over.
TEST(DurableWrite, LeavesNoTemporaryFileBehind) {
  TempDir tmp;
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "1").ok());
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "2").ok());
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
  // The temporary directory is known only at run time, so ABS/ stands for it in the table:
  // ABS/real/list.json becomes the directory's path followed by /real/list.json.
  if (target.rfind("ABS/", 0) == 0) target = tmp.path() + "/" + target.substr(4);
  const std::string link = tmp / "data/todos.json";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Without the target, lstat on it reports ENOENT, which DurableWriteTarget takes as the end of
  // the chain, and the save creates the file there.
  if (GetParam().targetExists) writeFile(tmp / GetParam().realFile, "old");

  ASSERT_TRUE(WriteFileDurable(link, "new").ok());

  struct stat st {};
  // lstat and not stat, which would follow the link and could not tell whether a regular file had
  // taken its place.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(tmp / GetParam().realFile), "new");
  EXPECT_EQ(namesIn(tmp / "data"), std::vector<std::string>{"todos.json"})
      << "the new file goes beside the target, not beside the link";
}

// A relative target counts from the link's own directory: ../real/list.json, read in data,
// resolves to data/../real/list.json.
INSTANTIATE_TEST_SUITE_P(
    Table, SymbolicLink,
    ::testing::Values(LinkCase{"relative_target", "../real/list.json", "real/list.json", true},
                      LinkCase{"absolute_target", "ABS/real/list.json", "real/list.json", true},
                      LinkCase{"dangling_target_created", "../real/new.json", "real/new.json",
                               false}),
    test_files::CaseName());

TEST(SymbolicLink, AChainOfLinksIsFollowedToItsEnd) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "b").c_str(), 0755), 0);
  writeFile(tmp / "b/file", "old");
  ASSERT_EQ(::symlink("../b/file", (tmp / "a/second").c_str()), 0);
  ASSERT_EQ(::symlink("a/second", (tmp / "todos.json").c_str()), 0);
  auto target = DurableWriteTarget(tmp / "todos.json");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(*target, tmp.path() + "/a/../b/file");
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "new").ok());
  EXPECT_EQ(readFile(tmp / "b/file"), "new");
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "a/second").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The link names itself, so each hop yields the same path again and lstat and readlink keep
// succeeding. Only the limit on hops ends the walk, with ELOOP.
TEST(SymbolicLink, ALoopIsAnError) {
  TempDir tmp;
  ASSERT_EQ(::symlink("todos.json", (tmp / "todos.json").c_str()), 0);
  EXPECT_FALSE(WriteFileDurable(tmp / "todos.json", "x").ok());
}

TEST(DurableWrite, RemovesTheLeftoversOfCutOffSaves) {
  TempDir tmp;
  writeFile(tmp / "todos.json", "old");
  const std::string prefix = DurableTempPrefix("todos.json");
  EXPECT_EQ(prefix, ".todos.json.tmp-");
  // A leftover is the prefix plus exactly six characters, as in AbC123 and zzzzzz; the eleven of
  // toolongname do not fit, and .other.json has another prefix. The content plays no part.
  writeFile(tmp / (prefix + "AbC123"), "{ half a fi");
  writeFile(tmp / (prefix + "zzzzzz"), "");
  writeFile(tmp / (prefix + "toolongname"), "kept: not a name a save makes");
  writeFile(tmp / ".other.json.tmp-AbC123", "kept: another file's");
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "new").ok());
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
  // A directory passes the check for regular files on purpose, so the save gets as far as the
  // rename, which the system refuses for a file over a directory.
  auto s = WriteFileDurable(tmp / "dir.json", "new");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("rename"), std::string::npos) << s.error().message;
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"data", "dir.json"}));

  // The missing parent gives ENOENT when the target is resolved, which is accepted as a new file.
  // The error comes from opening the directory, so it names gone and nothing is created.
  auto missingDir = WriteFileDurable(tmp / "gone/todos.json", "new");
  ASSERT_FALSE(missingDir.ok());
  EXPECT_NE(missingDir.error().message.find(tmp / "gone"), std::string::npos);
  EXPECT_EQ(readFile(tmp / "data/todos.json"), "old");
}

// The refusal comes before the temporary file is made, so nothing is written and there is nothing
// to clear away.
TEST(DurableWrite, ANodeThatIsNotARegularFileIsNotReplaced) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "todos.json").c_str(), 0644), 0);
  auto fifo = WriteFileDurable(tmp / "todos.json", "new");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message, tmp / "todos.json is not a regular file");
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "todos.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A link to a device: a private node with /dev/null's numbers, so that a save that went
  // wrong could never replace the system's own.
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  // st_rdev is the device number a node stands for, unlike st_dev, the device its file system is
  // on.
  ASSERT_EQ(::mknod((tmp / "null").c_str(), S_IFCHR | 0666, null.st_rdev), 0);
  ASSERT_EQ(::symlink("null", (tmp / "link.json").c_str()), 0);
  auto device = WriteFileDurable(tmp / "link.json", "new");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().message, tmp / "null is not a regular file");
  ASSERT_EQ(::lstat((tmp / "null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"link.json", "null", "todos.json"}));
}

TEST(DurableWrite, ContentGivenInPiecesIsWrittenInOrder) {
  TempDir tmp;
  // The empty piece must be harmless: the write loop ends at once and makes no system call for it.
  const std::vector<std::string> pieces = {"{\n", std::string(300000, 'a'), "", "b", "\n}"};
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", [&](const PieceWriter& write) {
                for (const std::string& p : pieces) {
                  // Passing a refused write back stops the content early, and that error becomes
                  // the result of the save.
                  if (auto s = write(p); !s) return s;
                }
                // The type is spelled out because the lambda has no declared return type, and both
                // returns must deduce the same one.
                return kivext::Status{};
              }).ok());
  EXPECT_EQ(readFile(tmp / "todos.json"), "{\n" + std::string(300000, 'a') + "b\n}");
}

TEST(DurableWrite, ContentThatFailsPartWayLeavesTheOldFileAndNoTemporary) {
  TempDir tmp;
  writeFile(tmp / "todos.json", "old");
  auto s = WriteFileDurable(tmp / "todos.json", [](const PieceWriter& write) {
    // These bytes are already in the temporary file when the error comes, so the clean-up has a
    // partly written file to remove.
    if (auto w = write(std::string(100000, 'n')); !w) return w;
    return kivext::Status{kivext::Error{"encode: given up"}};
  });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "encode: given up");
  EXPECT_EQ(readFile(tmp / "todos.json"), "old");
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"todos.json"}));
}

TEST(DurableWrite, WritesLargeContentWhole) {
  TempDir tmp;
  std::string big;
  // Running through the alphabet makes a swapped or misplaced part show up, where one repeated
  // letter would reveal only a wrong length.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", big).ok());
  EXPECT_EQ(readFile(tmp / "todos.json"), big);
}

TEST(DurableWrite, ATemporaryFileThatALiveSaveHoldsIsNotRemoved) {
  TempDir tmp;
  writeFile(tmp / "todos.json", "old");
  const std::string live = tmp / (DurableTempPrefix("todos.json") + "Live01");
  const std::string dead = tmp / (DurableTempPrefix("todos.json") + "Dead01");
  writeFile(live, "another instance is writing this");
  writeFile(dead, "left by a kill");
  // The lock of another open file stands for another process's save.
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "new").ok());
  EXPECT_EQ(readFile(live), "another instance is writing this");
  EXPECT_EQ(namesIn(tmp.path()),
            (std::vector<std::string>{DurableTempPrefix("todos.json") + "Live01", "todos.json"}));
  ::close(held);
  // Closing the only descriptor released the lock, so the next save can take it and removes the
  // file as a leftover.
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "newer").ok());
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"todos.json"}) << "once let go";
}

// Opening a FIFO for reading normally waits for a writer. With O_NONBLOCK the open returns at
// once, and the clean-up then passes over the FIFO because it is not a regular file.
TEST(DurableWrite, ALeftoverThatIsAFifoDoesNotHangTheSave) {
  TempDir tmp;
  const std::string fifo = tmp / (DurableTempPrefix("todos.json") + "Fifo01");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "new").ok());
  EXPECT_EQ(readFile(tmp / "todos.json"), "new");
}

// A recording seam: every call passes through to the system and is noted, and one chosen call
// can be made to fail. Plain function pointers, so the notes live in globals.
struct Recorder {
  std::vector<std::string> calls;
  // The value -1 matches no open descriptor, so who answers "other" until the save has opened the
  // directory and the temporary file.
  int dirFd = -1;
  int tempFd = -1;
  std::string tempName;
  std::string failing;  // the call that fails, as noted below; empty for none
  int failErrno = EIO;
  bool removeTempOnCreate = false;  // plays a clean-up that found the name before the lock
};
Recorder rec;

// Compares descriptor numbers, so the duplicate that holds the lock is "other" although it refers
// to the same open file as temp.
std::string who(int fd) {
  if (fd == rec.tempFd) return "temp";
  if (fd == rec.dirFd) return "dir";
  return "other";
}

// Notes the call before deciding, so a failed call appears in the list too. errno is set last,
// after the work that could change it. A call that matches fails each time it is made, not just
// once.
bool failsNow(const std::string& call) {
  rec.calls.push_back(call);
  if (call != rec.failing) return false;
  errno = rec.failErrno;
  return true;
}

// Starts from the real table, so the entries not replaced here, such as flock, fchmod and
// unlinkat, work as usual and are not noted. The lambdas capture nothing, as they must to become
// function pointers.
FileSys recordingSys() {
  FileSys s = RealFileSys();
  s.open = [](const char* path, int flags) {
    const int fd = RealFileSys().open(path, flags);
    if (flags & O_DIRECTORY) rec.dirFd = fd;
    return fd;
  };
  s.openat = [](int dirfd, const char* name, int flags, mode_t mode) {
    const int fd = RealFileSys().openat(dirfd, name, flags, mode);
    // O_CREAT tells the temporary file from the leftovers, which the clean-up opens through the
    // same entry without that flag.
    if (fd >= 0 && (flags & O_CREAT)) {
      rec.tempFd = fd;
      rec.tempName = name;
      if (rec.removeTempOnCreate) {
        // Cleared before the removal so that only the first temporary file is lost; otherwise
        // every new name would vanish too, until the attempts ran out.
        rec.removeTempOnCreate = false;
        ::unlinkat(dirfd, name, 0);
      }
    }
    return fd;
  };
  s.write = [](int fd, const void* buf, std::size_t n) -> ssize_t {
    if (failsNow("write " + who(fd))) return -1;
    return RealFileSys().write(fd, buf, n);
  };
  s.syncFileRange = [](int fd, off_t offset, off_t bytes, unsigned int flags) {
    if (failsNow("start writeback " + who(fd))) return -1;
    return RealFileSys().syncFileRange(fd, offset, bytes, flags);
  };
  s.fsync = [](int fd) {
    if (failsNow("fsync " + who(fd))) return -1;
    return RealFileSys().fsync(fd);
  };
  s.close = [](int fd) {
    // The name is taken before the numbers are forgotten below. They must be forgotten because the
    // system hands a closed number out again, and a later file would pass for temp or dir.
    const std::string call = "close " + who(fd);
    if (fd == rec.tempFd) rec.tempFd = -1;
    if (fd == rec.dirFd) rec.dirFd = -1;
    // Really closes even when a failure is to be reported, so no descriptor leaks. Closing the
    // lock or a leftover is neither noted nor made to fail.
    const int rc = RealFileSys().close(fd);
    if (call != "close other" && failsNow(call)) return -1;
    return rc;
  };
  s.renameat = [](int fromDir, const char* from, int toDir, const char* to) {
    // Fails without calling the system, so the old file is still in place, as after a real
    // refusal.
    if (failsNow("rename")) return -1;
    return RealFileSys().renameat(fromDir, from, toDir, to);
  };
  s.fchown = [](int fd, uid_t uid, gid_t gid) {
    if (failsNow("fchown " + who(fd))) return -1;
    return RealFileSys().fchown(fd, uid, gid);
  };
  return s;
}

// Returns the calls that make the save durable, in order; repeated writes noted once.
std::vector<std::string> durabilityCalls() {
  std::vector<std::string> out;
  for (const std::string& c : rec.calls) {
    // The change of owner has no part in the order that makes a save durable. Equal neighbours are
    // merged because the system may take a long write in several parts.
    if (c.rfind("fchown", 0) == 0) continue;
    if (!out.empty() && out.back() == c) continue;
    out.push_back(c);
  }
  return out;
}

TEST(DurableWrite, FlushesTheFileBeforeTheRenameAndTheDirectoryAfterIt) {
  TempDir tmp;
  writeFile(tmp / "todos.json", "old");
  rec = Recorder{};
  {
    ScopedFileSys seam(recordingSys());
    ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", std::string(300000, 'x')).ok());
  }
  // No writeback is started here, since the save does that only when it is given work to run
  // meanwhile. The directory is closed last, when its guard is destroyed on return.
  EXPECT_EQ(durabilityCalls(), (std::vector<std::string>{"write temp", "fsync temp", "close temp",
                                                         "rename", "fsync dir", "close dir"}));
  EXPECT_EQ(readFile(tmp / "todos.json"), std::string(300000, 'x'));
}

// Work given to the save runs once the bytes are written and the disk told to start on them,
// before the wait for the disk; a refused head start changes nothing, and a save that fails
// before runs none.
struct WhileFlushingCase {
  const char* name;
  std::string failing;
  bool saved;
  std::vector<std::string> calls;
};

class WhileFlushing : public ::testing::TestWithParam<WhileFlushingCase> {};

TEST_P(WhileFlushing, RunsBetweenTheWritesAndTheWaitForTheDisk) {
  TempDir tmp;
  writeFile(tmp / "todos.json", "old");
  rec = Recorder{};
  rec.failing = GetParam().failing;
  kivext::Status s;
  {
    ScopedFileSys seam(recordingSys());
    // The work notes a marker in the same list as the system calls, so its place among them can be
    // compared directly.
    s = WriteFileDurable(
        tmp / "todos.json", [](const PieceWriter& write) { return write("new"); },
        DurableWriteOptions{[] { rec.calls.emplace_back("while flushing"); }});
  }
  EXPECT_EQ(s.ok(), GetParam().saved);
  EXPECT_EQ(durabilityCalls(), GetParam().calls);
  EXPECT_EQ(readFile(tmp / "todos.json"), GetParam().saved ? "new" : "old");
}

const std::vector<std::string> kFlushedCalls = {"write temp",     "start writeback temp",
                                                "while flushing", "fsync temp",
                                                "close temp",     "rename",
                                                "fsync dir",      "close dir"};

// In the failing row the save returns after the write, and its guards close in reverse order of
// creation: temp, then the lock, which is not noted, then dir.
INSTANTIATE_TEST_SUITE_P(
    Table, WhileFlushing,
    ::testing::Values(WhileFlushingCase{"runs_before_the_fsync", "", true, kFlushedCalls},
                      WhileFlushingCase{"a_refused_head_start_changes_nothing",
                                        "start writeback temp", true, kFlushedCalls},
                      WhileFlushingCase{"not_run_when_a_write_fails",
                                        "write temp",
                                        false,
                                        {"write temp", "close temp", "close dir"}}),
    test_files::CaseName());

struct FailingCallCase {
  const char* name;
  std::string failing;
  bool saved;             // whether the save reports success
  std::string wantError;  // the start of the error text, before the path
  std::string wantContent;
};

class FailingCall : public ::testing::TestWithParam<FailingCallCase> {};

TEST_P(FailingCall, IsReportedAndLeavesNoTemporaryFile) {
  TempDir tmp;
  writeFile(tmp / "todos.json", "old");
  rec = Recorder{};
  rec.failing = GetParam().failing;
  // EPERM is what the system answers an unprivileged process that tries to give a file away; EIO
  // stands for a failing disk.
  rec.failErrno = GetParam().failing.rfind("fchown", 0) == 0 ? EPERM : EIO;
  kivext::Status s;
  {
    ScopedFileSys seam(recordingSys());
    s = WriteFileDurable(tmp / "todos.json", "new");
  }
  EXPECT_EQ(s.ok(), GetParam().saved);
  if (!s.ok()) {
    // A search with rfind from position 0 matches only at the start, so the text must begin with
    // the call's name, a space and a path in the temporary directory.
    EXPECT_EQ(s.error().message.rfind(GetParam().wantError + " " + tmp.path(), 0), 0u)
        << s.error().message;
  }
  EXPECT_EQ(readFile(tmp / "todos.json"), GetParam().wantContent);
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"todos.json"});
}

// A failed flush of the directory comes after the rename, so the save reports an error although
// the new content is already in place. The rows before it fail earlier and leave the old content.
// A refused change of owner is no error at all.
INSTANTIATE_TEST_SUITE_P(
    Table, FailingCall,
    ::testing::Values(FailingCallCase{"write", "write temp", false, "write", "old"},
                      FailingCallCase{"fsync_of_the_file", "fsync temp", false, "fsync", "old"},
                      FailingCallCase{"close_of_the_file", "close temp", false, "close", "old"},
                      FailingCallCase{"rename", "rename", false, "rename", "old"},
                      FailingCallCase{"fsync_of_the_directory", "fsync dir", false, "fsync", "new"},
                      FailingCallCase{"refused_change_of_owner", "fchown temp", true, "", "new"}),
    test_files::CaseName());

// The save compares the name with its open file after locking, finds the name gone and starts
// again under another one. Without that check the rename would look for a name that no longer
// exists.
TEST(DurableWrite, ATemporaryFileRemovedBeforeItWasLockedIsMadeAgain) {
  TempDir tmp;
  writeFile(tmp / "todos.json", "old");
  rec = Recorder{};
  rec.removeTempOnCreate = true;
  kivext::Status s;
  {
    ScopedFileSys seam(recordingSys());
    s = WriteFileDurable(tmp / "todos.json", "new");
  }
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(readFile(tmp / "todos.json"), "new");
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"todos.json"});
}

struct OwnerCase {
  const char* name;
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

class KeptOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(KeptOwner, AReplacedFileKeepsItsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file away";
  TempDir tmp;
  writeFile(tmp / "todos.json", "old");
  // Owner before mode, for the same reason as in the save: a change of owner can clear the set-ID
  // bits.
  ASSERT_EQ(::chown((tmp / "todos.json").c_str(), GetParam().uid, GetParam().gid), 0);
  ASSERT_EQ(::chmod((tmp / "todos.json").c_str(), GetParam().mode), 0);
  ASSERT_TRUE(WriteFileDurable(tmp / "todos.json", "new").ok());
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "todos.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, GetParam().uid);
  EXPECT_EQ(st.st_gid, GetParam().gid);
  EXPECT_EQ(st.st_mode & 07777, GetParam().mode) << std::oct << (st.st_mode & 07777);
  EXPECT_EQ(readFile(tmp / "todos.json"), "new");
}

// The last row fixes the order inside the save: 06755 is 0755 plus both set-ID bits, and setting
// the mode before the owner could leave only 0755. In the second row the owner stays root and only
// the group differs.
INSTANTIATE_TEST_SUITE_P(Table, KeptOwner,
                         ::testing::Values(OwnerCase{"nobody", 65534, 65534, 0644},
                                           OwnerCase{"other_group_only", 0, 65534, 0640},
                                           OwnerCase{"set_id_bits_survive_the_change_of_owner",
                                                     65534, 65534, 06755}),
                         test_files::CaseName());

}  // namespace
}  // namespace kivext
