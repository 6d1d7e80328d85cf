// Long checks of todo-panel, run on request (CTest label "long"): many kills during saves, a
// full disk, a long run of mixed requests, and two instances on one directory. Each prints
// its figures on a line that starts with "figures:".
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../todo_support.hpp"

namespace todo_cross {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds one newline-ended request. The id and args are pasted in as they are: args must already
// be a JSON value, and an id with a quote or backslash would break the line.
std::string toolCallLine(const std::string& id, const std::string& args) {
  return R"({"type":"tool_call","id":")" + id + R"(","name":"todo_manage","args":)" + args + "}\n";
}

// Every round starts a new process on the directory the last kill left behind, so damage from one
// round would also be the input of the next. The item count is checked, not the done flags,
// because the number of keys handled before the kill varies.
TEST(Long, AThousandSigkillsDuringSavesNeverDamageTheFile) {
  constexpr int kRounds = 1000;
  constexpr std::size_t kItems = 2000;
  TempDir tmp;  // on the real disk: the check is about what reaches it
  Items items;
  // The titles mix markup characters with a two-byte UTF-8 letter, so a file cut inside a
  // character or an escape would also show up when it is loaded.
  for (std::size_t i = 0; i < kItems; ++i) {
    items.emplace_back("todo " + std::to_string(i) + " <&> \xC3\xA9 with some more text", false);
  }
  writeFile(tmp / "todos.json", todosFile(items));
  std::string burst;
  for (int k = 0; k < 30; ++k) {
    burst += R"({"type":"panel_key","panel_id":"todos-main","key":"rune","text":"x"})";
    burst += "\n";
  }
  // The fixed seed gives the same series of delays on every run; where in a save a kill lands
  // still depends on scheduling.
  std::mt19937 gen(20261220);
  std::uniform_int_distribution<int> delayUs(0, 15000);
  const auto start = Clock::now();
  int leftovers = 0;  // rounds whose kill left a temporary file: the kill cut a save
  for (int round = 0; round < kRounds; ++round) {
    auto child = startTodo(hostWithDirs(tmp.path()));
    ASSERT_TRUE(child) << "round " << round;
    ASSERT_TRUE(child->SendBytes(burst).ok());
    // The first render shows that the process is up and working through the burst. Only then does
    // the delay of 0 to 15 ms start, so the kills do not fall into the startup.
    ASSERT_TRUE(child->ReadFrameOf("panel_render", "", 30s).ok()) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(gen)));
    child->Kill(SIGKILL);
    auto status = child->Wait(30s);
    ASSERT_TRUE(status.ok());
    // A death by signal is reported the way a shell does it, 128 plus the signal number: 137 here.
    // Any other value means the process ended before the kill reached it.
    ASSERT_EQ(*status, 128 + SIGKILL);
    auto got = itemsOf(readFile(tmp / "todos.json"));
    ASSERT_TRUE(got.ok()) << "round " << round << ": " << got.error().message;
    ASSERT_EQ(got->size(), kItems) << "round " << round;
    leftovers += namesIn(tmp.path()).size() > 1;
  }
  const double elapsed = secondsSince(start);
  // One last start without a kill: by the time it has rendered, the temporary files of the killed
  // rounds must be gone.
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendPanelKey("todos-main", "r").ok());
  ASSERT_TRUE(child->ReadFrameOf("panel_render").ok());
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"todos.json"});
  std::printf(
      "figures: %d SIGKILLs during saves of a %zu-item list (%zu bytes) in %.1f s; %d "
      "cut a save and left a temporary file; every file loaded whole\n",
      kRounds, kItems, readFile(tmp / "todos.json").size(), elapsed, leftovers);
}

// A small tmpfs mounted for the test and taken away after it.
class SmallDisk {
 public:
  // The directory must exist already. A failed mount is only remembered, so the caller has to ask
  // mounted() before relying on the size limit.
  explicit SmallDisk(const std::string& dir, const char* options) : dir_(dir) {
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0;
  }
  // The lazy unmount succeeds even while something still holds a file open there. In the test
  // below the disk is declared after the TempDir and so is destroyed first, which takes the mount
  // away before its parent directory is cleaned up.
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(Long, AFullDiskFailsTheSaveKeepsTheListAndLeavesNoTemporaryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir tmp;
  const std::string data = tmp / "disk";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  SmallDisk disk(data, "size=64k");
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs could not be mounted here";
  auto child = startTodo(hostWithDirs(data));
  ASSERT_TRUE(child);

  const std::string big(3000, 'b');
  int added = 0;
  std::string failure;
  // A hundred adds come to about 300,000 bytes, far past the 65,536 of the disk, so a run without
  // a failure means the limit was not in force. The loop stops at the first error and keeps its
  // text.
  for (int i = 0; i < 100 && failure.empty(); ++i) {
    const std::string id = "add" + std::to_string(i);
    // The number in front makes each title distinct and lets the remove below name the first one
    // as "0" followed by the filler.
    ASSERT_TRUE(child->SendBytes(toolCallLine(id, toolArgs("add", std::to_string(i) + big))).ok());
    auto result = child->ReadFrameOf("tool_result", id, 30s);
    ASSERT_TRUE(result.ok()) << result.error().message;
    auto [text, isError] = toolResultOf(result->line);
    if (isError) {
      failure = text;
    } else {
      ++added;
    }
  }
  ASSERT_FALSE(failure.empty()) << "the disk never filled";
  // rfind from position 0 matches only at the start, so this checks a prefix.
  EXPECT_EQ(failure.rfind("save todos: ", 0), 0u) << failure;
  EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
  auto onDisk = itemsOf(readFile(data + "/todos.json"));
  ASSERT_TRUE(onDisk.ok()) << onDisk.error().message;
  EXPECT_EQ(onDisk->size(), static_cast<std::size_t>(added) + 1) << "the last saved list";
  EXPECT_EQ(namesIn(data), std::vector<std::string>{"todos.json"});

  // A smaller list fits beside the old file again.
  ASSERT_TRUE(child->SendBytes(toolCallLine("rm", toolArgs("remove", "0" + big))).ok());
  auto removed = child->ReadFrameOf("tool_result", "rm", 30s);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(toolResultOf(removed->line).second, false) << removed->line;
  onDisk = itemsOf(readFile(data + "/todos.json"));
  ASSERT_TRUE(onDisk.ok());
  std::printf(
      "figures: 64 KiB tmpfs: %d adds of 3000-byte todos saved, the next one failed "
      "with \"%s\"; after a remove the file holds %zu todos, no temporary file left\n",
      added, failure.c_str(), onDisk->size());
}

TEST(Long, AHundredThousandMixedRequestsAreEachAnsweredOnce) {
  constexpr int kRequests = 100000;
  // On a tmpfs where there is one: the check is about answers, not about the disk's speed.
  std::unique_ptr<kivext::test_files::TempDir> tmp;
  struct stat shm {};
  if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) {
    tmp = std::make_unique<kivext::test_files::TempDir>("/dev/shm/todo-long-XXXXXX");
  } else {
    tmp = std::make_unique<TempDir>();
  }
  auto child = startTodo(hostWithDirs(tmp->path()));
  ASSERT_TRUE(child);

  // A cycle of ten requests that leaves the list as it found it; eight carry an id.
  std::string script;
  std::vector<std::string> ids;
  for (int n = 0; static_cast<int>(ids.size()) + (n / 8) * 2 < kRequests; ++n) {
    const int cycle = n / 8;
    const std::string t = "t" + std::to_string(cycle);
    const std::string id = "r" + std::to_string(n);
    switch (n % 8) {
      case 0:
        script += toolCallLine(id, toolArgs("add", t));
        break;
      case 1:
        script += toolCallLine(id, toolArgs("list"));
        break;
      case 2:
        script += toolCallLine(id, toolArgs("complete", t));
        // Panel keys carry no id, so they are left out of ids and only their frames are counted.
        script += R"({"type":"panel_key","panel_id":"todos-main","key":"down"})"
                  "\n";
        break;
      case 3:
        script += R"({"type":"command_invoked","id":")" + id +
                  R"(","name":"todo"})"
                  "\n";
        break;
      case 4:
        script += toolCallLine(id, toolArgs("edit", t, "u" + std::to_string(cycle)));
        script += R"({"type":"panel_key","panel_id":"todos-main","key":"up"})"
                  "\n";
        break;
      case 5:
        // An unknown tool must be answered under its id too, as must the unknown command in case
        // 7.
        script += R"({"type":"tool_call","id":")" + id +
                  R"(","name":"nope","args":{}})"
                  "\n";
        break;
      case 6:
        script += toolCallLine(id, toolArgs("remove", "u" + std::to_string(cycle)));
        break;
      case 7:
        script += R"({"type":"command_invoked","id":")" + id +
                  R"(","name":"nope"})"
                  "\n";
        break;
    }
    ids.push_back(id);
  }
  const std::size_t requests = ids.size() + (ids.size() / 8) * 2;

  const auto start = Clock::now();
  // A second thread sends, so that this one can take and time the answers while the script is
  // still going out. It uses child and script by reference and must be joined before either goes
  // away.
  std::thread sender([&] { EXPECT_TRUE(child->SendBytes(script).ok()); });
  std::map<std::string, int> answers;
  std::size_t frames = 0;
  // The map's size counts distinct ids, so a repeated answer raises a count without ending the
  // loop early.
  while (answers.size() < ids.size()) {
    auto f = child->ReadFrame(60s);
    if (!f.ok()) {
      // A fatal assertion would return here with the sender still joinable, and destroying such a
      // thread ends the whole program; hence the recorded failure and the break.
      ADD_FAILURE() << "after " << answers.size() << " answers: " << f.error().message;
      break;
    }
    ++frames;
    if (!f->id.empty()) ++answers[f->id];
  }
  sender.join();
  const double answered = secondsSince(start);
  // Keys of one panel run one at a time, so their renders may still be coming.
  for (std::vector<OutFrame> more; !(more = child->ReadAvailable(500ms)).empty();) {
    frames += more.size();
    for (const OutFrame& f : more) {
      // A second answer that arrives after the loop above has finished is still caught here.
      if (!f.id.empty()) ++answers[f.id];
    }
  }
  const double quiet = secondsSince(start);
  int twice = 0;
  // This finds only repeats: an id without an answer has no entry in the map, which is why the
  // next check goes through ids itself.
  for (const auto& [id, count] : answers) twice += count != 1;
  EXPECT_EQ(twice, 0) << "ids answered more than once";
  for (const std::string& id : ids) EXPECT_EQ(answers.count(id), 1u) << id;
  ASSERT_TRUE(child->SendShutdown().ok());
  EXPECT_TRUE(child->ReadFrameOf("shutdown_ack").ok());
  auto items = itemsOf(readFile(tmp->path() + "/todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  std::printf(
      "figures: %zu mixed requests: the %zu with an id answered in %.1f s, every frame "
      "(%zu) out after %.1f s (%.0f requests per s); every id answered exactly once\n",
      requests, ids.size(), answered, frames, quiet, static_cast<double>(requests) / quiet);
}

TEST(Long, TwoInstancesOnOneDirectoryNeverFailASave) {
  constexpr int kAdds = 2000;
  TempDir tmp;
  const auto start = Clock::now();
  const TwoInstanceAdds got = addFromTwoInstances(tmp.path(), kAdds);
  const double elapsed = secondsSince(start);
  EXPECT_EQ(got.answered, 2 * kAdds);
  EXPECT_EQ(got.failed, 0) << "first failure: " << got.firstFailure;
  auto items = itemsOf(readFile(tmp / "todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"todos.json"});
  std::printf(
      "figures: two instances, %d adds each on one directory, in %.1f s: %d of %d saves "
      "failed; the file holds %zu todos (the last instance's list)\n",
      kAdds, elapsed, got.failed, got.answered, items->size());
}

}  // namespace
}  // namespace todo_cross
