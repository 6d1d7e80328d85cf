// String escaping of the texts every key press of todo-panel escapes (each todo's text for
// todos.json, each line of the panel's render) for a list of 10,000 todos, and of a mix of
// longer everyday todo texts as render lines.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include <kivext/json/writer.hpp>
#include "json/string_escape.hpp"

namespace {

constexpr int kTodos = 10000;

// The texts of the benchmark's todos.json (bench/todo_bench.cpp).
std::vector<std::string> fileTexts() {
  std::vector<std::string> out;
  for (int i = 0; i < kTodos; ++i) out.push_back("todo item number " + std::to_string(i));
  return out;
}

// The render's lines of the same list: the cursor on the first, every todo open.
std::vector<std::string> panelLines() {
  std::vector<std::string> out;
  for (int i = 0; i < kTodos; ++i) {
    out.push_back((i == 0 ? "\u203A " : "  ") + std::string("\u25A1 todo item number ") +
                  std::to_string(i));
  }
  return out;
}

// Everyday texts of 10 to 90 bytes, a few with a byte to escape or a non-ASCII letter, as
// render lines.
std::vector<std::string> everydayLines() {
  static const char* const kTexts[] = {
      "Buy milk",
      "Call the plumber about the kitchen sink before Friday",
      "Review the pull request for the config loader & reply to comments",
      "Book train tickets to M\u00FCnchen for the 14th",
      "Write the quarterly report: sections 2 and 3, with the figures from finance",
      "Fix flaky test in the payment service (times out on CI about once a day)",
      "Renew passport",
      "Reply to \"offsite agenda\" thread",
      "Read chapter 7 of the book club novel and prepare two questions for the group",
      "Move <tmp> files off the shared drive",
  };
  std::vector<std::string> out;
  for (int i = 0; i < kTodos; ++i) {
    out.push_back("  \u25A1 " + std::string(kTexts[i % std::size(kTexts)]));
  }
  return out;
}

// The texts as todos.json has them: each a string literal appended to one string.
void BM_AppendString(benchmark::State& state, const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  std::string out;
  out.reserve(bytes + 3 * texts.size() + 64);
  for (auto _ : state) {
    out.clear();
    for (const std::string& t : texts) {
      out += ',';
      kivext::json::AppendString(out, t);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The texts as a render's lines have them: written through a pointer into a buffer with room
// for the worst case, as PanelLines does.
void BM_EscapeTo(benchmark::State& state, const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  const std::size_t room = kivext::json::detail::kMaxEscapedPerByte * bytes + 3 * texts.size();
  const auto buf = std::make_unique_for_overwrite<char[]>(room);
  for (auto _ : state) {
    char* d = buf.get();
    for (const std::string& t : texts) {
      *d++ = ',';
      *d++ = '"';
      d = kivext::json::detail::EscapeTo(d, t);
      *d++ = '"';
    }
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

const std::vector<std::string> kFileTexts = fileTexts();
const std::vector<std::string> kPanelLines = panelLines();
const std::vector<std::string> kEverydayLines = everydayLines();

BENCHMARK_CAPTURE(BM_AppendString, file_texts, kFileTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EscapeTo, panel_lines, kPanelLines)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EscapeTo, everyday_lines, kEverydayLines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
