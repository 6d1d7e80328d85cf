// mcp_bench's Pipelined as a plain program, so that the server can be started under a tool
// (perf stat, valgrind) and measured alone: the calls of a round are written all at once by a
// second thread while this one counts the replies; prints each round's rate and the median.
//   pipelined_drive mcp|host CALLS ROUNDS PROGRAM [ARGS...]
// The call is todo-panel's `todo_manage list` (TOOL and ARGS_JSON in the environment change
// it); "host" speaks the host protocol, with KIVEXT_DATA_DIR (or /tmp) as the data directory
// in its hello_ack; "mcp" speaks MCP to a server started in that mode (env KIVEXT_PROTOCOL=mcp
// in the program's arguments).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../bench_child.hpp"

namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): before any thread
  return v != nullptr ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pipelined_drive mcp|host CALLS ROUNDS PROGRAM [ARGS...]\n");
    return 2;
  }
  const bool mcp = std::string(argv[1]) == "mcp";
  const std::size_t calls = std::stoul(argv[2]);
  const int rounds = std::stoi(argv[3]);
  const std::string tool = envOr("TOOL", "todo_manage");
  const std::string args = envOr("ARGS_JSON", R"({"action":"list"})");
  const std::string dataDir = envOr("KIVEXT_DATA_DIR", "/tmp");
  auto call = [&](std::size_t id) {
    if (mcp) {
      return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
             R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + args +
             "}}\n";
    }
    return R"({"type":"tool_call","id":")" + std::to_string(id) + R"(","name":")" + tool +
           R"(","args":)" + args + "}\n";
  };
  bench::Child child(std::vector<std::string>(argv + 4, argv + argc));
  if (mcp) {
    child.write(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"drive","version":"1"}}})"
        "\n");
    child.readLines(1);
    child.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                "\n");
  } else {
    child.readUntil(R"("type":"ready")");
    child.write(R"({"type":"hello_ack","protocol_version":1,"kiv_version":"0.1.0","data_dir":")" +
                dataDir + "\"}\n");
  }
  child.write(call(1));
  child.readLines(1);
  std::string batch;
  for (std::size_t i = 0; i < calls; ++i) batch += call(i + 10);
  std::vector<double> rates;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    std::thread writer([&] { child.write(batch); });
    child.readLines(calls);
    writer.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rates.push_back(static_cast<double>(calls) / s / 1000);
    std::printf("round %d: %.0f k/s\n", r + 1, rates.back());
  }
  std::sort(rates.begin(), rates.end());
  std::printf("median: %.0f k/s over %d rounds of %zu calls (%.1f bytes a call written)\n",
              rates[rates.size() / 2], rounds, calls,
              static_cast<double>(batch.size()) / static_cast<double>(calls));
  return 0;
}
