// The run loop over real pipes, measured beside line_echo, a bare program that answers each
// line with one fixed line (the limit of the pipe):
//   - Pipelined: a writer floods trivial tool_call requests while the reader counts replies.
//   - RoundTrip: one request at a time, in rounds of fresh children; the medians are reported.
//   - LongLines: 100 lines of the longest length allowed; the child's resident memory.
// Both programs run as children, spawned the same way and driven by the same code.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const std::string kRequest = R"({"type":"tool_call","id":"b","name":"t","args":{}})"
                             "\n";

// A child on two pipes; stderr is inherited.
class Child {
 public:
  explicit Child(const std::string& path) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    ::close(to_);
    int status;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }

  void write(const std::string& bytes) const {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
      ssize_t w = ::write(to_, p, n);
      if (w < 0) std::abort();
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  // Reads until `lines` more line feeds have arrived.
  void readLines(std::size_t lines) {
    while (lines > 0) {
      ssize_t n = ::read(from_, buf_, sizeof buf_);
      if (n <= 0) std::abort();
      for (const char* p = buf_; (p = static_cast<const char*>(std::memchr(
                                      p, '\n', static_cast<std::size_t>(buf_ + n - p))));
           ++p) {
        --lines;
      }
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  char buf_[65536];
};

std::string toolPath(const char* name) {
  return std::string(KIVEXT_BINARY_DIR) + "/bench/" + name;
}

// The extension first sends hello, register_tool and ready.
constexpr std::size_t kStartupLines[] = {3, 0};

void Pipelined(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Child child(toolPath(which == 0 ? "bench_extension" : "line_echo"));
  child.readLines(kStartupLines[which]);
  constexpr std::size_t kBatch = 20000;
  std::string batch;
  for (std::size_t i = 0; i < kBatch; ++i) batch += kRequest;
  for (auto _ : state) {
    std::thread writer([&] { child.write(batch); });
    child.readLines(kBatch);
    writer.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.SetLabel(which == 0 ? "run loop" : "line echo");
}
BENCHMARK(Pipelined)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the median of v (sorted in place).
double median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Round trips of one request at a time, measured in microseconds, on a fresh child.
std::vector<double> roundTrips(int which, int warmup, int measured) {
  Child child(toolPath(which == 0 ? "bench_extension" : "line_echo"));
  child.readLines(kStartupLines[which]);
  std::vector<double> us;
  for (int i = 0; i < warmup + measured; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    child.write(kRequest);
    child.readLines(1);
    auto t1 = std::chrono::steady_clock::now();
    if (i >= warmup) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return us;
}

// One request at a time, in rounds. Each round spawns both programs afresh, one after the
// other and in alternating order, so that both meet the same machine: on a virtual machine
// where the scheduler places a pair of processes decides much of a round trip (a pair whose
// wake-ups land on halted CPUs takes 20 times as long), and each fresh pair is placed anew.
// Reports each program's median over the requests of all rounds together, their ratio, and
// the range of the rounds' own medians.
void RoundTrip(benchmark::State& state) {
  constexpr int kRounds = 10, kWarmup = 500, kMeasured = 2000;
  std::vector<double> pooled[2], rounds[2];
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      for (int k = 0; k < 2; ++k) {
        const int which = (r + k) % 2;
        std::vector<double> us = roundTrips(which, kWarmup, kMeasured);
        pooled[which].insert(pooled[which].end(), us.begin(), us.end());
        rounds[which].push_back(median(us));
      }
    }
  }
  const double loop = median(pooled[0]), echo = median(pooled[1]);
  state.counters["run_loop_median_us"] = loop;
  state.counters["echo_median_us"] = echo;
  state.counters["ratio"] = loop / echo;
  state.counters["run_loop_p99_us"] = pooled[0][pooled[0].size() * 99 / 100];
  state.counters["echo_p99_us"] = pooled[1][pooled[1].size() * 99 / 100];
  for (int which = 0; which < 2; ++which) {
    std::sort(rounds[which].begin(), rounds[which].end());
    const std::string name = which == 0 ? "run_loop" : "echo";
    state.counters[name + "_round_min_us"] = rounds[which].front();
    state.counters[name + "_round_max_us"] = rounds[which].back();
  }
}
BENCHMARK(RoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the value in kB of field (e.g. "VmRSS:") of /proc/pid/status.
double statusKB(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  double value = 0;
  while (f >> key) {
    if (key == field) {
      f >> value;
      return value;
    }
    f.ignore(1 << 20, '\n');
  }
  return -1;
}

void LongLines(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Child child(toolPath(which == 0 ? "bench_extension" : "line_echo"));
  child.readLines(kStartupLines[which]);
  // Settle the first request's allocations before taking the idle figure.
  child.write(kRequest);
  child.readLines(1);
  constexpr std::size_t kLimit = 4194304;
  const std::string head = R"({"type":"tool_call","id":"b","name":"t","args":")";
  std::string line = head + std::string(kLimit - 1 - head.size() - 2, 'x') + "\"}\n";
  double idle = 0, at10 = 0, at100 = 0;
  for (auto _ : state) {
    idle = statusKB(child.pid(), "VmRSS:");
    for (int i = 1; i <= 100; ++i) {
      child.write(line);
      child.readLines(1);
      if (i == 10) at10 = statusKB(child.pid(), "VmRSS:");
    }
    at100 = statusKB(child.pid(), "VmRSS:");
  }
  const double peak = statusKB(child.pid(), "VmHWM:");
  state.counters["idle_MiB"] = idle / 1024;
  state.counters["peak_over_idle_MiB"] = (peak - idle) / 1024;
  state.counters["peak_over_idle_x_limit"] = (peak - idle) * 1024 / kLimit;
  state.counters["rss10_MiB"] = at10 / 1024;
  state.counters["rss100_MiB"] = at100 / 1024;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 100 * line.size()));
  state.SetLabel(which == 0 ? "run loop" : "line echo");
}
BENCHMARK(LongLines)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
