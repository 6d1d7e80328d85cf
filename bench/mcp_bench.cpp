// kivext-mcp measured beside an MCP server built on the MCP TypeScript SDK with one trivial
// tool (bench/tools/mcp_ts_server.mjs, "echo"), and beside the same extensions driven
// directly with frames, all by the same driver in one run:
//   - Pipelined: a writer sends 10,000 calls at once while the reader counts the replies.
//   - RoundTrip: one call at a time, in rounds of fresh servers in a rotating order; the
//     medians over all rounds and their ratios are reported as counters.
//   - CpuPerCall: the CPU time the process in the middle (the bridge, the relay) spends per
//     call while a client calls back to back, against the call's round trip, and its CPU
//     while nobody calls.
// Servers: the TypeScript one; kivext-mcp serving hello's "shout" (trivial) and todo-panel's
// `todo_manage list` (one todo); hello and todo-panel themselves, spoken to in frames; hello
// in frames through pipe_relay, a process that only passes bytes (the floor for a bridge);
// hello and todo-panel speaking MCP themselves (KIVEXT_PROTOCOL=mcp, one process); the
// everything example's structured tool and the plain tool of the same sum, in MCP mode; and
// todo-panel's list read as its resource todo://list (inproc_todo_read). With
// KIVEXT_MCP_BASELINE naming another build of kivext-mcp, it serves hello's "shout" too, in
// the same run, for an A/B; and with KIVEXT_INPROC_BASELINE naming another build of
// todo-panel, that one serves `list` over MCP itself beside this build's. floor_echo is
// bench/tools/mcp_line_floor.cpp, a fixed answer per request line: no server on stdio can be
// faster with this driver.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.hpp"
#include "proc_cpu.hpp"

extern char** environ;

namespace {

using bench::Child;
using bench::cpuMicros;

std::string dataDir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kivext-mcp-bench-XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

// One server and the call it is measured with. An MCP server is initialized first; an
// extension spoken to directly is introduced and acknowledged.
struct Server {
  const char* label;
  std::vector<std::string> args;
  bool mcp;
  std::string tool;
  std::string arguments;
  std::string readUri = {};  // set: the request is resources/read of it, not a tool call

  // The call with id n, as one line with its line feed.
  std::string call(std::size_t n) const {
    if (!readUri.empty()) {
      return R"({"jsonrpc":"2.0","id":)" + std::to_string(n) +
             R"(,"method":"resources/read","params":{"uri":")" + readUri + "\"}}\n";
    }
    if (mcp) {
      return R"({"jsonrpc":"2.0","id":)" + std::to_string(n) +
             R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
             arguments + "}}\n";
    }
    return R"({"type":"tool_call","id":")" + std::to_string(n) + R"(","name":")" + tool +
           R"(","args":)" + arguments + "}\n";
  }

  void start(Child& c) const {
    if (mcp) {
      c.write(
          R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
          "\n");
      c.readLines(1);
      c.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
              "\n");
    } else {
      c.readUntil(R"("type":"ready")");
      c.write(R"({"type":"hello_ack","protocol_version":1,"kiv_version":"0.1.0","data_dir":")" +
              dataDir() + "\"}\n");
    }
    // One call first, so that todo-panel has loaded its list before anything is measured.
    c.write(call(1));
    c.readLines(1);
  }
};

// The servers every run has; the baselines, when given, come after them.
constexpr std::size_t kFixedServers = 12;

std::vector<Server> servers() {
  const std::string bridge = KIVEXT_MCP;
  std::vector<Server> all = {
      {"ts_sdk_echo", {KIVEXT_NODE, KIVEXT_TS_SERVER}, true, "echo", "{}"},
      {"bridge_hello_shout",
       {bridge, "--data-dir", dataDir(), "--", KIVEXT_HELLO},
       true,
       "shout",
       "{}"},
      {"bridge_todo_list",
       {bridge, "--data-dir", dataDir(), "--", KIVEXT_TODO_PANEL},
       true,
       "todo_manage",
       R"({"action":"list"})"},
      {"direct_hello_shout", {KIVEXT_HELLO}, false, "shout", "{}"},
      {"direct_todo_list", {KIVEXT_TODO_PANEL}, false, "todo_manage", R"({"action":"list"})"},
      {"relay_hello_shout", {KIVEXT_PIPE_RELAY, KIVEXT_HELLO}, false, "shout", "{}"},
      // env execs the extension, so the child's pid is the extension's own.
      {"inproc_hello_shout",
       {"/usr/bin/env", "KIVEXT_PROTOCOL=mcp", "KIVEXT_DATA_DIR=" + dataDir(), KIVEXT_HELLO},
       true,
       "shout",
       "{}"},
      {"inproc_todo_list",
       {"/usr/bin/env", "KIVEXT_PROTOCOL=mcp", "KIVEXT_DATA_DIR=" + dataDir(), KIVEXT_TODO_PANEL},
       true,
       "todo_manage",
       R"({"action":"list"})"},
      {"floor_echo", {KIVEXT_MCP_LINE_FLOOR}, true, "echo", "{}"},
      // A structured tool (output schema, structured content beside its text) against the
      // same sum from a plain typed tool, both in the everything example speaking MCP itself.
      {"inproc_structured_add",
       {"/usr/bin/env", "KIVEXT_PROTOCOL=mcp", "KIVEXT_DATA_DIR=" + dataDir(), KIVEXT_EVERYTHING},
       true,
       "test_structured_add",
       R"({"a":40,"b":2})"},
      {"inproc_plain_add",
       {"/usr/bin/env", "KIVEXT_PROTOCOL=mcp", "KIVEXT_DATA_DIR=" + dataDir(), KIVEXT_EVERYTHING},
       true,
       "test_add_as_text",
       R"({"a":40,"b":2})"},
      // The same list as inproc_todo_list, read as the resource todo://list.
      {"inproc_todo_read",
       {"/usr/bin/env", "KIVEXT_PROTOCOL=mcp", "KIVEXT_DATA_DIR=" + dataDir(), KIVEXT_TODO_PANEL},
       true,
       "",
       "",
       "todo://list"},
  };
  if (const char* base = std::getenv("KIVEXT_MCP_BASELINE")) {
    all.push_back({"baseline_bridge_hello_shout",
                   {base, "--data-dir", dataDir(), "--", KIVEXT_HELLO},
                   true,
                   "shout",
                   "{}"});
  }
  if (const char* base = std::getenv("KIVEXT_INPROC_BASELINE")) {
    all.push_back({"baseline_inproc_todo_list",
                   {"/usr/bin/env", "KIVEXT_PROTOCOL=mcp", "KIVEXT_DATA_DIR=" + dataDir(), base},
                   true,
                   "todo_manage",
                   R"({"action":"list"})"});
  }
  return all;
}

void Pipelined(benchmark::State& state) {
  const std::vector<Server> all = servers();
  const auto which = static_cast<std::size_t>(state.range(0));
  if (which >= all.size()) {
    state.SkipWithError("no KIVEXT_MCP_BASELINE or KIVEXT_INPROC_BASELINE");
    return;
  }
  const Server& s = all[which];
  Child child(s.args);
  s.start(child);
  constexpr std::size_t kBatch = 10000;
  std::string batch;
  for (std::size_t i = 0; i < kBatch; ++i) batch += s.call(i + 10);
  for (auto _ : state) {
    std::thread writer([&] { child.write(batch); });
    child.readLines(kBatch);
    writer.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.SetLabel(s.label);
}
BENCHMARK(Pipelined)->DenseRange(0, 13)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> roundTrips(const Server& s, int warmup, int measured) {
  Child child(s.args);
  s.start(child);
  const std::string line = s.call(5);
  std::vector<double> us;
  for (int i = 0; i < warmup + measured; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    child.write(line);
    child.readLines(1);
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= warmup) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return us;
}

// Each round starts every server afresh, one after the other in a rotating order, so that
// all meet the same machine (see runloop_bench.cpp's RoundTrip for why).
void RoundTrip(benchmark::State& state) {
  constexpr int kRounds = 6, kWarmup = 300, kMeasured = 1500;
  const std::vector<Server> all = servers();
  std::vector<std::vector<double>> pooled(all.size());
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      for (std::size_t k = 0; k < all.size(); ++k) {
        const std::size_t which = (static_cast<std::size_t>(r) + k) % all.size();
        std::vector<double> us = roundTrips(all[which], kWarmup, kMeasured);
        pooled[which].insert(pooled[which].end(), us.begin(), us.end());
      }
    }
  }
  std::vector<double> medians;
  for (std::size_t which = 0; which < all.size(); ++which) {
    const std::string name = all[which].label;
    medians.push_back(median(pooled[which]));
    state.counters[name + "_median_us"] = medians.back();
    state.counters[name + "_p99_us"] = pooled[which][pooled[which].size() * 99 / 100];
  }
  // The bridged trivial tool against the TypeScript server, and each bridged call against
  // the same call made directly.
  state.counters["bridge_hello_over_ts"] = medians[1] / medians[0];
  state.counters["bridge_hello_over_direct"] = medians[1] / medians[3];
  state.counters["bridge_todo_over_direct"] = medians[2] / medians[4];
  // What a third process on the path costs at the least, and what the bridge adds to that.
  state.counters["relay_over_direct"] = medians[5] / medians[3];
  state.counters["bridge_hello_over_relay"] = medians[1] / medians[5];
  // MCP in one process against the same program over the host protocol, and against the
  // TypeScript server.
  state.counters["inproc_todo_over_direct"] = medians[7] / medians[4];
  state.counters["inproc_hello_over_direct"] = medians[6] / medians[3];
  state.counters["inproc_hello_over_ts"] = medians[6] / medians[0];
  state.counters["inproc_todo_over_ts"] = medians[7] / medians[0];
  // The least any server on stdio can take with this driver, against the TypeScript server.
  state.counters["floor_over_ts"] = medians[8] / medians[0];
  state.counters["inproc_hello_over_floor"] = medians[6] / medians[8];
  // Structured output against the plain tool call of the same sum.
  state.counters["structured_over_plain"] = medians[9] / medians[10];
  // A resource read of the list against the tool call that lists it.
  state.counters["inproc_todo_read_over_call"] = medians[11] / medians[7];
  for (std::size_t which = kFixedServers; which < all.size(); ++which) {
    const std::string label = all[which].label;
    if (label == "baseline_bridge_hello_shout") {
      state.counters["bridge_hello_over_baseline"] = medians[1] / medians[which];
    } else if (label == "baseline_inproc_todo_list") {
      state.counters["inproc_todo_over_baseline"] = medians[7] / medians[which];
    }
  }
}
BENCHMARK(RoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The processes in the middle, with what they serve: the bridge, the relay (looking again
// and blocking), and the baseline bridge when given.
void CpuPerCall(benchmark::State& state) {
  constexpr int kWarmup = 300, kMeasured = 20000;
  constexpr auto kIdle = std::chrono::milliseconds(1000);
  std::vector<Server> all = servers();
  Server blocking = all[5];
  blocking.label = "relay_block_hello_shout";
  blocking.args.insert(blocking.args.begin() + 1, "--block");
  std::vector<Server> middle = {all[1], all[5], blocking};
  for (std::size_t which = kFixedServers; which < all.size(); ++which) {
    if (std::string_view(all[which].label) == "baseline_bridge_hello_shout") {
      middle.push_back(all[which]);
    }
  }
  for (auto _ : state) {
    for (const Server& s : middle) {
      Child child(s.args);
      s.start(child);
      const std::string line = s.call(5);
      for (int i = 0; i < kWarmup; ++i) {
        child.write(line);
        child.readLines(1);
      }
      const double cpu0 = cpuMicros(child.pid());
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kMeasured; ++i) {
        child.write(line);
        child.readLines(1);
      }
      const auto t1 = std::chrono::steady_clock::now();
      const double cpu1 = cpuMicros(child.pid());
      // Nobody calls for a while: whatever CPU the process takes meanwhile is waste.
      std::this_thread::sleep_for(kIdle);
      const double cpu2 = cpuMicros(child.pid());
      const double rtt = std::chrono::duration<double, std::micro>(t1 - t0).count() / kMeasured;
      const double cpu = (cpu1 - cpu0) / kMeasured;
      const std::string name = s.label;
      state.counters[name + "_rtt_us"] = rtt;
      state.counters[name + "_cpu_per_call_us"] = cpu;
      state.counters[name + "_cpu_over_rtt"] = cpu / rtt;
      state.counters[name + "_idle_cpu_pct"] =
          100.0 * (cpu2 - cpu1) / std::chrono::duration<double, std::micro>(kIdle).count();
    }
  }
}
BENCHMARK(CpuPerCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
