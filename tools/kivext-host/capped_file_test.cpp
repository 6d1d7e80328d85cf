#include "capped_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <vector>

namespace kivext_host {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines are written whole up to the cap, never cut; the last line then says why the log
// stopped, and nothing more is written however much comes.
TEST(CappedFileTest, StopsAtTheCapWithALastLineSayingWhy) {
  const fs::path path =
      fs::temp_directory_path() / ("capped_file_test_" + std::to_string(::getpid()));
  const std::string stopLine = CapReachedLine(4096);
  const struct {
    const char* name;
    std::vector<std::string> pieces;  // written in turn, as the writer's << calls
    std::string want;                 // the file
  } cases[] = {
      {"under the cap all of it", {"one\n", "tw", "o\n", "three"}, "one\ntwo\nthree"},
      {"a flood stops at a line's end", std::vector<std::string>(200, std::string(99, 'x') + "\n"),
       [&] {
         std::string s;
         const std::size_t lines = (4096 - stopLine.size()) / 100;
         for (std::size_t i = 0; i < lines; ++i) s += std::string(99, 'x') + "\n";
         return s + stopLine;
       }()},
      {"a line longer than the room is left out whole",
       {"short\n", std::string(5000, 'y'), "\n", "after\n"},
       "short\n" + stopLine},
  };
  for (const auto& c : cases) {
    {
      CappedFileBuf buf;
      ASSERT_TRUE(buf.Open(path.string(), 4096)) << c.name;
      std::ostream out(&buf);
      for (const auto& piece : c.pieces) out << piece;
      out.flush();
      EXPECT_TRUE(out.good()) << c.name << ": the writer never sees a failure";
      EXPECT_EQ(buf.stopped(), c.want.ends_with(stopLine)) << c.name;
    }
    const std::string got = readAll(path);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(got.size(), 4096u) << c.name;
  }
  fs::remove(path);
}

}  // namespace
}  // namespace kivext_host
