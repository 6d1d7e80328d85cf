#include "line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys_io.hpp"

namespace kivext::detail {
namespace {

// One step of what the fake descriptor does: deliver bytes (as many as the reader asks for,
// over as many reads as that takes), or fail one read with errno `err`. After the last
// step every read reports the end of input.
struct Step {
  std::string bytes;
  int err = 0;
};

Step Fail(int err) {
  return Step{"", err};
}

struct FakeInput {
  std::deque<Step> steps;
  std::size_t offset = 0;  // into steps.front().bytes
  int reads = 0;
};
FakeInput fake;

ssize_t fakeRead(int, void* buf, std::size_t n) {
  ++fake.reads;
  while (!fake.steps.empty() && fake.steps.front().err == 0 && fake.steps.front().bytes.empty()) {
    fake.steps.pop_front();  // a read never returns 0 bytes before the end of input
  }
  if (fake.steps.empty()) return 0;
  Step& s = fake.steps.front();
  if (const int err = s.err; err != 0) {
    fake.steps.pop_front();
    errno = err;
    return -1;
  }
  const std::size_t k = std::min(n, s.bytes.size() - fake.offset);
  std::memcpy(buf, s.bytes.data() + fake.offset, k);
  fake.offset += k;
  if (fake.offset == s.bytes.size()) {
    fake.steps.pop_front();
    fake.offset = 0;
  }
  return static_cast<ssize_t>(k);
}

ssize_t noWrite(int, const void*, std::size_t) {
  return -1;
}

// Everything a reader yields until the end of input or a failure.
struct Outcome {
  std::vector<std::string> lines;
  std::optional<std::string> error;
  kivext::ErrorCode code = kivext::ErrorCode::kOther;  // of the error
};

class LineReaderTest : public ::testing::Test {
 protected:
  Outcome ReadAll(std::vector<Step> steps, std::size_t startSize = kLineBufferStart,
                  std::size_t maxSize = kLineBufferMax) {
    fake = FakeInput{};
    fake.steps.assign(steps.begin(), steps.end());
    reader.emplace(7, startSize, maxSize);
    Outcome out;
    for (;;) {
      auto next = reader->Next();
      if (!next.ok()) {
        out.error = next.error().message;
        out.code = next.error().code;
        // The failure sticks.
        auto again = reader->Next();
        EXPECT_FALSE(again.ok());
        if (!again.ok()) {
          EXPECT_EQ(again.error().message, *out.error);
        }
        return out;
      }
      if (!next->has_value()) {
        auto again = reader->Next();
        EXPECT_TRUE(again.ok() && !again->has_value()) << "the end of input sticks";
        return out;
      }
      out.lines.emplace_back(**next);
    }
  }

  ScopedSysIo io{SysIo{&fakeRead, &noWrite}};
  std::optional<LineReader> reader;
};

using Lines = std::vector<std::string>;

TEST_F(LineReaderTest, SplitsLines) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Lines want;
    std::optional<std::string> error;
  };
  const std::string eio = "read: Input/output error";
  const Case cases[] = {
      {"empty input", {}, {}, {}},
      {"lf", {{"a\nbc\n"}}, {"a", "bc"}, {}},
      {"crlf", {{"a\r\nbc\r\n"}}, {"a", "bc"}, {}},
      {"lone cr in the middle stays", {{"a\rb\n"}}, {"a\rb"}, {}},
      {"only one cr goes", {{"a\r\r\n"}}, {"a\r"}, {}},
      {"cr of a last line without lf stays", {{"a\nb\r"}}, {"a", "b\r"}, {}},
      {"last line without lf", {{"a\nb"}}, {"a", "b"}, {}},
      {"no extra line after a final lf", {{"a\n"}}, {"a"}, {}},
      {"empty lines", {{"\n\r\n\nx\n\n"}}, {"", "", "", "x", ""}, {}},
      {"eintr is retried", {Fail(EINTR), {"a\nb"}, Fail(EINTR), {"c\n"}}, {"a", "bc"}, {}},
      {"failure after a partial line", {{"a\nbc"}, Fail(EIO)}, {"a", "bc"}, eio},
      {"failure after a cr", {{"a\r"}, Fail(EIO)}, {"a\r"}, eio},
      {"failure after a whole line", {{"a\n"}, Fail(EIO)}, {"a"}, eio},
      {"failure at once", {Fail(EIO)}, {}, eio},
      {"nothing read after a failure", {{"a"}, Fail(EIO), {"b\n"}}, {"a"}, eio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = ReadAll(c.steps);
    EXPECT_EQ(got.lines, c.want);
    EXPECT_EQ(got.error, c.error);
    if (c.error) {
      EXPECT_EQ(got.code, kivext::ErrorCode::kIO);
    }
  }
}

TEST_F(LineReaderTest, SameLinesWhereverTheChunksBreak) {
  // Two cuts at every pair of positions, with a buffer small enough that reads also end
  // mid-line, so compaction and growth happen at every offset too.
  const std::string input = "ab\r\n\ncd\re\r\n\r\nlong line here\nz";
  const Lines want = {"ab", "", "cd\re", "", "long line here", "z"};
  for (std::size_t i = 0; i <= input.size(); ++i) {
    for (std::size_t j = i; j <= input.size(); ++j) {
      SCOPED_TRACE("cuts at " + std::to_string(i) + " and " + std::to_string(j));
      const Outcome got =
          ReadAll({{input.substr(0, i)}, {input.substr(i, j - i)}, {input.substr(j)}}, 2, 64);
      EXPECT_EQ(got.lines, want);
      EXPECT_FALSE(got.error);
    }
  }
}

TEST_F(LineReaderTest, LongestLineAndOneByteMore) {
  struct Case {
    const char* name;
    std::size_t length;  // bytes before the line feed, a carriage return included
    bool cr;
    bool fits;
  };
  const Case cases[] = {
      {"longest line", kLineBufferMax - 1, false, true},
      {"longest line ending in cr", kLineBufferMax - 1, true, true},
      {"one byte too long", kLineBufferMax, false, false},
      {"one byte too long with cr", kLineBufferMax, true, false},
      {"far too long", 3 * kLineBufferMax, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line(c.length, 'x');
    if (c.cr) line.back() = '\r';
    // Chunks of an odd size, so no read ends on the buffer's edge by luck.
    std::vector<Step> steps = {{"first\n"}};
    const std::string rest = line + "\nlast\n";
    for (std::size_t at = 0; at < rest.size(); at += 100003)
      steps.push_back({rest.substr(at, 100003)});

    const Outcome got = ReadAll(steps);
    EXPECT_LE(reader->BufferSize(), kLineBufferMax);
    if (c.fits) {
      ASSERT_EQ(got.lines.size(), 3u);
      EXPECT_EQ(got.lines[0], "first");
      EXPECT_EQ(got.lines[1], line.substr(0, c.cr ? c.length - 1 : c.length));
      EXPECT_EQ(got.lines[2], "last");
      EXPECT_FALSE(got.error);
    } else {
      EXPECT_EQ(got.lines, Lines{"first"});
      EXPECT_EQ(got.error, "line too long: longer than 4194303 bytes");
      EXPECT_EQ(got.code, kivext::ErrorCode::kTooLong);
      EXPECT_FALSE(fake.steps.empty()) << "read on past a full buffer";
    }
  }
}

// Asked to skip over-long lines, the reader drops each one whole, with its line feed, and
// goes on with the next; each line it returns comes with the bytes skipped before it.
TEST_F(LineReaderTest, SkipsOverlongLinesWhenAsked) {
  struct Case {
    const char* name;
    std::string input;
    Lines want;  // each line, "<skipped bytes>|" before it when some were skipped
  };
  const std::string x15(15, 'x'), x16(16, 'x'), x40(40, 'x');
  const Case cases[] = {
      {"the longest line fits", "a\n" + x15 + "\nb\n", {"a", x15, "b"}},
      {"one byte more is skipped", "a\n" + x16 + "\nb\n", {"a", "16|b"}},
      {"a long one between", "a\n" + x40 + "\nb\n", {"a", "40|b"}},
      {"two in a row", x40 + "\n" + x16 + "\nb\n", {"56|b"}},
      {"the last line, without its line feed", "a\n" + x40, {"a", "40|"}},
      {"the last line, with its line feed", "a\n" + x40 + "\n", {"a", "40|"}},
  };
  for (const Case& c : cases) {
    // Cut at every position, so the skip meets the buffer's edge at every offset.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
      fake = FakeInput{};
      fake.steps = {{c.input.substr(0, cut)}, {c.input.substr(cut)}};
      LineReader r(7, 4, 16);
      r.SkipOverlongLines();
      Lines got;
      for (;;) {
        auto next = r.Next();
        ASSERT_TRUE(next.ok()) << next.error().message;
        const std::size_t skipped = r.TakeSkipped();
        const std::string before = skipped > 0 ? std::to_string(skipped) + "|" : "";
        if (!next->has_value()) {
          if (!before.empty()) got.push_back(before);
          break;
        }
        got.push_back(before + std::string(**next));
      }
      EXPECT_EQ(got, c.want);
      EXPECT_LE(r.BufferSize(), 16u);
    }
  }
}

TEST_F(LineReaderTest, LongLineGrowsTheBufferOnlyAsFarAsNeeded) {
  const std::string longLine(1000000, 'y');
  std::vector<Step> steps;
  const std::string input = "a\n" + longLine + "\nb\nc\n";
  for (std::size_t at = 0; at < input.size(); at += 65521)
    steps.push_back({input.substr(at, 65521)});
  const Outcome got = ReadAll(steps);
  EXPECT_EQ(got.lines, (Lines{"a", longLine, "b", "c"}));
  EXPECT_FALSE(got.error);
  EXPECT_GE(reader->BufferSize(), longLine.size() + 1);
  EXPECT_LT(reader->BufferSize(), 2 * (longLine.size() + 1));
}

TEST_F(LineReaderTest, ReadsInLargeBlocks) {
  std::string input;
  for (int i = 0; i < 1000; ++i) input += "0123456789\n";
  const Outcome got = ReadAll({{input}});
  EXPECT_EQ(got.lines.size(), 1000u);
  EXPECT_EQ(fake.reads, 2);  // all the bytes, then the end of input
}

// The stop descriptor, on real pipes: what was read before it is still returned, a client that
// goes on writing is stopped all the same, and a reader blocked on an input that stays silent
// wakes up to the end, also when the reading has moved to another thread.
TEST(LineReaderStopTest, AReadableStopDescriptorIsTheEndOfInput) {
  int in[2], stop[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(stop), 0);
  LineReader reader(in[0]);
  reader.EndWhenReadable(stop[0]);
  ASSERT_EQ(::write(in[1], "a\nb\n", 4), 4);
  auto first = reader.Next();
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ(**first, "a");
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  ASSERT_EQ(::fcntl(in[1], F_SETFL, O_NONBLOCK), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done.load()) {
      if (::write(in[1], "c\n", 2) < 0) std::this_thread::yield();  // full: the reader stopped
    }
  });
  auto second = reader.Next();
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ(**second, "b");
  bool ended = false;
  for (;;) {
    auto next = reader.Next();
    ASSERT_TRUE(next.ok());
    if (!next->has_value()) {
      ended = true;
      break;
    }
    ASSERT_EQ(**next, "c");
  }
  done.store(true);
  writer.join();
  EXPECT_TRUE(ended);

  // On an input that stays silent, the stop that comes while the reader waits (or just before
  // it does) ends the wait, on whichever thread reads now.
  int silent[2], late[2];
  ASSERT_EQ(::pipe(silent), 0);
  ASSERT_EQ(::pipe(late), 0);
  LineReader waiting(silent[0]);
  waiting.EndWhenReadable(late[0]);
  ASSERT_EQ(::write(silent[1], "d\n", 2), 2);
  std::thread([&] {
    auto d = waiting.Next();
    EXPECT_TRUE(d.ok() && d->has_value() && **d == "d");
  }).join();
  std::optional<Result<std::optional<std::string_view>>> got;
  std::thread t([&] { got.emplace(waiting.Next()); });
  ASSERT_EQ(::write(late[1], "x", 1), 1);
  t.join();
  ASSERT_TRUE(got && got->ok());
  EXPECT_FALSE((*got)->has_value());
  for (int fd : {in[0], in[1], stop[0], stop[1], silent[0], silent[1], late[0], late[1]})
    ::close(fd);
}

}  // namespace
}  // namespace kivext::detail
