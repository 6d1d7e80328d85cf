// Decoding todo_manage's arguments: the table's decoder alone, and a call through the handler
// that a typed registration makes beside one that decodes in the handler itself, so that the
// typed path is seen to add no copy. The decoder part builds against any tree that has
// todo::decodeToolArgs, for an A/B of two builds in one run.
#include <benchmark/benchmark.h>

#include <string>

#include <kivext/raw_json.hpp>

#include "tool_args.hpp"

#if __has_include(<kivext/typed_tool.hpp>)
#include <fcntl.h>
#include <unistd.h>

#include <kivext/extension.hpp>
#include <kivext/typed_tool.hpp>
#define KIVEXT_BENCH_TYPED 1
#endif

namespace {

const kivext::RawJSON kArgs[] = {
    kivext::RawJSON(R"({"action":"list"})"),
    kivext::RawJSON(R"({"action":"add","title":"Write the quarterly report"})"),
    kivext::RawJSON(R"({"action":"edit","title":"Write the quarterly report",)"
                    R"("new_title":"Write the yearly report"})"),
    kivext::RawJSON(R"({"ACTION":"complete","Title":"write the quarterly report","x":[1,2]})"),
};

void BM_DecodeTodoArgs(benchmark::State& state) {
  const kivext::RawJSON& args = kArgs[state.range(0)];
  for (auto _ : state) {
    auto decoded = todo::decodeToolArgs(args);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodeTodoArgs)->DenseRange(0, 3);

#ifdef KIVEXT_BENCH_TYPED

// The result both handlers return: the work around the decoding, not of a reply.
kivext::ToolResult seen(const todo::toolArgs& a) {
  benchmark::DoNotOptimize(a.Action.data());
  return {};
}

std::shared_ptr<kivext::Extension> quietHandle() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  return kivext::New("bench", "1", kivext::Streams{null, null, null});
}

// The handler a typed registration makes, called as the runtime calls it.
void BM_TypedToolCall(benchmark::State& state) {
  auto ext = quietHandle();
  kivext::ToolHandler fn = kivext::detail::typedToolHandler<todo::toolArgs>(
      *ext, todo::kToolArgFields,
      [](const kivext::Result<todo::toolArgs>& a) { return a ? seen(*a) : kivext::ToolResult{}; },
      std::nullopt);
  const kivext::RawJSON& args = kArgs[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(fn(args));
}
BENCHMARK(BM_TypedToolCall)->DenseRange(0, 3);

// A plain registration's handler that decodes the arguments itself.
void BM_RawToolCall(benchmark::State& state) {
  kivext::ToolHandler fn = [](const kivext::RawJSON& raw) {
    auto a = todo::decodeToolArgs(raw);
    return a ? seen(*a) : kivext::ToolResult{};
  };
  const kivext::RawJSON& args = kArgs[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(fn(args));
}
BENCHMARK(BM_RawToolCall)->DenseRange(0, 3);

#endif

}  // namespace

BENCHMARK_MAIN();
