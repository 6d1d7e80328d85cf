// The two messages of the key handler: a load that fails drops the key, a save that fails
// keeps the change, shows it and leaves it for the next save.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keys.hpp"
#include "store_file.hpp"
#include "test_support.hpp"

namespace todo {
namespace {

const std::vector<todoItem> kABC = {{"a", false}, {"b", true}, {"c", false}};

TEST(HandleKey, AFailedLoadNotifiesAndDropsTheKey) {
  test::Harness h(test::hostWithDirs(""));
  app& a = h.a();
  const auto frames = h.frames([&] { handleKey(a, "rune", "a"); });
  EXPECT_EQ(frames, std::vector<std::string>{test::notifyLine(
                        "error", "todo: host did not provide extension_dir/data_dir")});
  EXPECT_EQ(a.mode, "");
}

TEST(HandleKey, AFailedSaveNotifiesKeepsTheChangeAndStillRenders) {
  test::LoadedHarness t;
  app& a = t.h.a();
  a.st.items() = kABC;
  // The data directory turns into a plain file: no save can create its temporary file.
  const std::string moved = t.dir.path() + ".moved";
  ASSERT_EQ(::rename(t.dir.path().c_str(), moved.c_str()), 0);
  test::writeFile(t.dir.path(), "not a directory");

  const auto frames = t.h.frames([&] { handleKey(a, "rune", "x"); });
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(
      frames[0].rfind("{\"type\":\"notify\",\"level\":\"error\",\"message\":\"save todos: ", 0), 0u)
      << frames[0];
  EXPECT_EQ(frames[1], test::renderLine(a));
  EXPECT_TRUE(a.st.items()[0].Done) << "the change stays in memory";

  ::unlink(t.dir.path().c_str());
  ASSERT_EQ(::rename(moved.c_str(), t.dir.path().c_str()), 0);
  static_cast<void>(t.h.frames([&] { handleKey(a, "down", ""); }));
  auto back = decodeStore(t.file());
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->items()[0].Done) << "the next successful save writes the earlier change";
}

}  // namespace
}  // namespace todo
