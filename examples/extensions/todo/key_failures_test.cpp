// The two messages of the key handler: a load that fails drops the key, a save that fails
// keeps the change, shows it and leaves it for the next save. And the render after each key,
// whichever way it goes out.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kivext/file_sys.hpp>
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
  EXPECT_EQ(a.mode, panelMode::kBrowse);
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

// The render is laid out while the save waits for the disk and sent after it, after the
// notice of a save that failed there; one too long to hold whole is streamed after the save.
// Either way it shows the view after the key.
struct RenderAfterKeyCase {
  const char* name;
  std::size_t firstTextBytes;
  bool fsyncFails;
};

class RenderAfterKey : public ::testing::TestWithParam<RenderAfterKeyCase> {};

TEST_P(RenderAfterKey, ShowsTheViewAfterTheKey) {
  const RenderAfterKeyCase& c = GetParam();
  test::LoadedHarness t;
  app& a = t.h.a();
  a.st.items() = kABC;
  a.st.items()[0].Text.resize(c.firstTextBytes, 't');
  kivext::FileSys sys = kivext::RealFileSys();
  if (c.fsyncFails) {
    sys.fsync = [](int) {
      errno = EIO;
      return -1;
    };
  }
  std::vector<std::string> frames;
  {
    kivext::ScopedFileSys seam(sys);
    frames = t.h.frames([&] { handleKey(a, "rune", "x"); });
  }
  ASSERT_EQ(frames.size(), c.fsyncFails ? 2u : 1u);
  if (c.fsyncFails) {
    EXPECT_EQ(frames[0].rfind(
                  "{\"type\":\"notify\",\"level\":\"error\",\"message\":\"save todos: fsync ", 0),
              0u)
        << frames[0];
  }
  EXPECT_TRUE(a.st.items()[0].Done);
  EXPECT_EQ(frames.back(), test::renderLine(a));
  auto saved = decodeStore(t.file());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->items()[0].Done, !c.fsyncFails);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RenderAfterKey,
    ::testing::Values(RenderAfterKeyCase{"laid_out_during_the_save", 1, false},
                      RenderAfterKeyCase{"laid_out_and_sent_after_a_failed_fsync", 1, true},
                      RenderAfterKeyCase{"too_long_to_hold_whole", std::size_t{3} << 20, false}),
    test::CaseName());

}  // namespace
}  // namespace todo
