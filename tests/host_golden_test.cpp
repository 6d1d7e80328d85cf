// Script-mode transcripts of the todo extension, compared with the golden files under
// tests/golden/. Run with KIVEXT_UPDATE_GOLDEN=1 to write the transcripts instead; then read
// every changed one before committing it.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>

#include "host_process.hpp"

#if defined(KIVEXT_HOST) && defined(KIVEXT_TODO_PANEL) && defined(KIVEXT_GUARD)

namespace {

namespace fs = std::filesystem;
using host_tests::ReadFile;
using host_tests::RunProcess;
using host_tests::TempDir;

enum class DataDir {
  kFresh,    // an empty directory: the starter list is written on first use
  kBlocked,  // a regular file stands where the directory should be
};

struct GoldenCase {
  const char* name;
  DataDir dataDir;
  int exitCode;  // the host's: 1 when the transcript reports a problem (!!)
  // With --strict a render that comes late on a loaded machine is still waited for; without
  // it the quiet time ends a key's wait ("== no reply").
  bool strict;
  const char* program = KIVEXT_TODO_PANEL;  // the extension the script runs
};

// Names the row in test output.
void PrintTo(const GoldenCase& row, std::ostream* os) {
  *os << row.name;
}

class GoldenTranscriptTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTranscriptTest, MatchesTheGoldenFile) {
  const auto& c = GetParam();
  const fs::path golden = fs::path(KIVEXT_TESTS_DIR) / "golden";
  const fs::path script = golden / (std::string(c.name) + ".script");
  const fs::path expected = golden / (std::string(c.name) + ".transcript");

  TempDir tmp;
  fs::path dataDir = tmp.path() / "data";
  if (c.dataDir == DataDir::kBlocked) {
    std::ofstream(dataDir) << "not a directory\n";
  }

  // A generous quiet time: under sanitizers a diagnostic line can take a while to come.
  // From a directory of its own, so the working directory never equals the extension's (the
  // transcript masks them with different placeholders).
  std::vector<std::string> args = {"/bin/sh",
                                   "-c",
                                   "cd \"$1\" && shift && exec \"$@\"",
                                   "sh",
                                   tmp.path().string(),
                                   KIVEXT_HOST,
                                   "--data-dir",
                                   dataDir.string(),
                                   "--timeout",
                                   "20000",
                                   "--quiet",
                                   "400",
                                   "--script",
                                   script.string()};
  if (c.strict) args.push_back("--strict");
  args.insert(args.end(), {"--fake-clock", "--", c.program});
  const auto r = RunProcess(args);
  ASSERT_FALSE(r.hung) << r.out << r.err;
  EXPECT_TRUE(r.exitedWith(c.exitCode)) << "wait status " << r.status << "\n" << r.err;

  if (const char* update = std::getenv("KIVEXT_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(expected, std::ios::binary) << r.out;
    GTEST_SKIP() << "wrote " << expected;
  }
  ASSERT_TRUE(fs::exists(expected)) << expected << " is missing; run with KIVEXT_UPDATE_GOLDEN=1";
  EXPECT_EQ(r.out, ReadFile(expected))
      << "the transcript of " << script << " differs from its golden file";
}

INSTANTIATE_TEST_SUITE_P(
    Todo, GoldenTranscriptTest,
    ::testing::Values(GoldenCase{"open_navigate", DataDir::kFresh, 0, true},
                      GoldenCase{"add_edit_delete", DataDir::kFresh, 0, true},
                      GoldenCase{"tool_in_edit_mode", DataDir::kFresh, 0, true},
                      GoldenCase{"protocol_errors", DataDir::kFresh, 1, true},
                      GoldenCase{"load_errors", DataDir::kBlocked, 0, true},
                      GoldenCase{"readme_example", DataDir::kFresh, 0, true},
                      // Written by --record (host_terminal_robust_test.cpp).
                      GoldenCase{"recorded_session", DataDir::kFresh, 0, false},
                      GoldenCase{"script_reports", DataDir::kFresh, 1, true},
                      GoldenCase{"guard", DataDir::kFresh, 0, true, KIVEXT_GUARD},
                      GoldenCase{"turns_unsubscribed", DataDir::kFresh, 0, true},
                      GoldenCase{"turns", DataDir::kFresh, 0, true, KIVEXT_FAKE_WATCHER},
                      GoldenCase{"tool_intercepts", DataDir::kFresh, 0, false,
                                 KIVEXT_FAKE_WATCHER}),
    [](const auto& row) { return std::string(row.param.name); });

// The project's and the host's READMEs show one script and its transcript; they are the golden
// files', word for word, so the documentation cannot drift from what the host prints.
TEST(ReadmeTest, ShowsTheExampleScriptAndItsTranscript) {
  const fs::path golden = fs::path(KIVEXT_TESTS_DIR) / "golden";
  const fs::path root = fs::path(KIVEXT_TESTS_DIR).parent_path();
  for (const fs::path& doc : {root / "README.md", root / "tools" / "kivext-host" / "README.md"}) {
    const std::string readme = ReadFile(doc);
    for (const char* file : {"readme_example.script", "readme_example.transcript"}) {
      const std::string block = "```\n" + ReadFile(golden / file) + "```\n";
      EXPECT_NE(readme.find(block), std::string::npos) << doc << " does not show " << file;
    }
  }
}

// The golden runs name the data directory; without --data-dir the host picks one from the
// environment, which the extension then writes its list into.
TEST(DefaultDataDirTest, TheExtensionWritesIntoXdgDataHome) {
  TempDir tmp;
  const std::string xdg = (tmp.path() / "xdg").string();
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  const auto r = RunProcess({KIVEXT_HOST, "--run", "/todo", "--", KIVEXT_TODO_PANEL});
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_FALSE(r.hung);
  EXPECT_TRUE(r.exitedWith(0)) << r.out << r.err;
  const std::string todos =
      ReadFile(tmp.path() / "xdg" / "kivext-host" / "todo-panel" / "todos.json");
  EXPECT_NE(todos.find("Build something fun"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"data_dir\":\"<DATA_DIR>\""), std::string::npos) << r.out;
}

}  // namespace

#else
TEST(GoldenTranscriptTest, NeedsTheBuiltPrograms) {
  GTEST_SKIP() << "kivext-host, todo-panel or guard is not part of this build";
}
#endif
