// Runs the reader and the compactor over the public JSON parsing test files: y_ files must be
// accepted, n_ files rejected, i_ files may go either way; none may crash or hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

namespace kivext::json {
namespace {

namespace fs = std::filesystem;

fs::path SuiteDir() {
  return fs::path(KIVEXT_TESTDATA_DIR) / "JSONTestSuite" / "test_parsing";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> SuiteFiles(char prefix) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(SuiteDir())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 2 && name[0] == prefix && name[1] == '_') files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

Status AcceptsOneValue(std::string_view text) {
  Reader r(text);
  Result<std::string_view> raw = r.ReadRaw();
  if (!raw) return raw.error();
  return r.Finish();
}

// Re-serialises a value through the pull API in one fixed form: strings decoded and written
// again, numbers as their bytes, no whitespace. Two texts holding the same value give the same
// form. Recursion is fine here: the accepted suite files nest only a few levels.
Status Canonical(Reader& r, std::string& out) {
  Result<Kind> k = r.Peek();
  if (!k) return k.error();
  std::string s;
  switch (*k) {
    case Kind::kString:
      if (Status st = r.ReadString(s); !st) return st;
      AppendString(out, s);
      return {};
    case Kind::kArray: {
      if (Status st = r.BeginArray(); !st) return st;
      out += '[';
      for (bool first = true;; first = false) {
        Result<bool> more = r.NextElement();
        if (!more) return more.error();
        if (!*more) break;
        if (!first) out += ',';
        if (Status st = Canonical(r, out); !st) return st;
      }
      out += ']';
      return {};
    }
    case Kind::kObject: {
      if (Status st = r.BeginObject(); !st) return st;
      out += '{';
      for (bool first = true;; first = false) {
        Result<bool> more = r.NextKey(s);
        if (!more) return more.error();
        if (!*more) break;
        if (!first) out += ',';
        AppendString(out, s);
        out += ':';
        if (Status st = Canonical(r, out); !st) return st;
      }
      out += '}';
      return {};
    }
    default: {
      Result<std::string_view> raw = r.ReadRaw();
      if (!raw) return raw.error();
      out += *raw;
      return {};
    }
  }
}

Result<std::string> CanonicalOf(std::string_view text) {
  Reader r(text);
  std::string out;
  if (Status st = Canonical(r, out); !st) return st.error();
  if (Status st = r.Finish(); !st) return st.error();
  return out;
}

TEST(JsonTestSuite, AcceptsEveryYFile) {
  const auto files = SuiteFiles('y');
  ASSERT_FALSE(files.empty()) << "no suite files under " << SuiteDir();
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.filename().string());
    const std::string text = ReadFile(p);
    Status st = AcceptsOneValue(text);
    ASSERT_TRUE(st) << st.error().message;

    std::string compact;
    st = AppendCompact(compact, text);
    ASSERT_TRUE(st) << st.error().message;
    ASSERT_TRUE(AcceptsOneValue(compact));
    std::string again;
    ASSERT_TRUE(AppendCompact(again, compact));
    EXPECT_EQ(again, compact) << "compaction is not idempotent";

    Result<std::string> before = CanonicalOf(text);
    Result<std::string> after = CanonicalOf(compact);
    ASSERT_TRUE(before) << before.error().message;
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(*before, *after);
  }
}

// Raw bytes inside a string that are not valid UTF-8 read as U+FFFD here instead of failing
// the text. That needs no exception below: every n_ file holding such bytes inside a string
// has another fault as well (an invalid escape, a trailing comma).
TEST(JsonTestSuite, RejectsEveryNFile) {
  const auto files = SuiteFiles('n');
  ASSERT_FALSE(files.empty());
  for (const fs::path& p : files) {
    const std::string name = p.filename().string();
    SCOPED_TRACE(name);
    const std::string text = ReadFile(p);
    std::string out;
    EXPECT_FALSE(AcceptsOneValue(text));
    EXPECT_FALSE(AppendCompact(out, text));
    EXPECT_TRUE(out.empty());
  }
}

TEST(JsonTestSuite, HandlesEveryIFile) {
  const auto files = SuiteFiles('i');
  ASSERT_FALSE(files.empty());
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.filename().string());
    const std::string text = ReadFile(p);
    const bool accepted = AcceptsOneValue(text).ok();
    std::string compact;
    // The reader and the compactor agree, and an accepted text compacts to one that reads.
    ASSERT_EQ(AppendCompact(compact, text).ok(), accepted);
    if (accepted) {
      EXPECT_TRUE(AcceptsOneValue(compact));
    }
  }
}

}  // namespace
}  // namespace kivext::json
