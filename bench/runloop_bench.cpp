// The run loop over real pipes, measured beside line_echo, a bare program that answers each
// line with one fixed line (the limit of the pipe):
//   - Pipelined: a writer floods trivial tool_call requests while the reader counts replies.
//   - RoundTrip: one request at a time, in rounds of fresh children; the medians are reported.
//   - BlockedHandlerDelay: a request sent right behind one whose handler blocks.
//   - QuietSpell: an idle extension's CPU, and a round trip after a quiet spell.
//   - LongLines: 100 lines of the longest length allowed; the child's resident memory.
//   - Flood: 30,000 pipelined todo_manage adds into todo-panel; its peak threads and memory.
//   - LongRun: 50,000 lines of up to 4 MiB into todo-panel, its list never growing.
// Both programs run as children, spawned the same way and driven by the same code. With
// KIVEXT_BENCH_BASELINE naming another build of bench_extension (an older runtime, say), the
// pipelined and round-trip benchmarks measure it too, in the same run, for an A/B;
// KIVEXT_BENCH_TODO_PANEL names another todo-panel for the last two.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.hpp"

extern char** environ;

namespace {

const std::string kRequest = R"({"type":"tool_call","id":"b","name":"t","args":{}})"
                             "\n";

using bench::Child;

std::string toolPath(const char* name) {
  return std::string(KIVEXT_BINARY_DIR) + "/bench/" + name;
}

// The programs compared: the run loop, the bare echo, and, when given, a baseline build.
struct Program {
  const char* label;
  std::string path;
  std::size_t startupLines;  // hello, register_tool(s) and ready, or nothing
};

std::vector<Program> programs() {
  std::vector<Program> all = {{"run loop", toolPath("bench_extension"), 4},
                              {"line echo", toolPath("line_echo"), 0}};
  if (const char* base = std::getenv("KIVEXT_BENCH_BASELINE")) {
    all.push_back({"baseline", base, 4});
  }
  return all;
}

// The program the benchmark's argument names; nothing, and the benchmark skipped, when it
// names the baseline and none was given.
std::optional<Program> chosenProgram(benchmark::State& state) {
  const std::vector<Program> all = programs();
  const auto which = static_cast<std::size_t>(state.range(0));
  if (which < all.size()) return all[which];
  state.SkipWithError("no KIVEXT_BENCH_BASELINE");
  return std::nullopt;
}

void Pipelined(benchmark::State& state) {
  const std::optional<Program> program = chosenProgram(state);
  if (!program) return;
  Child child(program->path);
  child.readLines(program->startupLines);
  constexpr std::size_t kBatch = 20000;
  std::string batch;
  for (std::size_t i = 0; i < kBatch; ++i) batch += kRequest;
  for (auto _ : state) {
    std::thread writer([&] { child.write(batch); });
    child.readLines(kBatch);
    writer.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.SetLabel(program->label);
}
BENCHMARK(Pipelined)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the median of v (sorted in place).
double median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Round trips of one request at a time, measured in microseconds, on a fresh child.
std::vector<double> roundTrips(const Program& p, int warmup, int measured) {
  Child child(p.path);
  child.readLines(p.startupLines);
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

// One request at a time, in rounds. Each round spawns every program afresh, one after the
// other and in a rotating order, so that all meet the same machine: on a virtual machine
// where the scheduler places a pair of processes decides much of a round trip (a pair whose
// wake-ups land on halted CPUs takes 20 times as long), and each fresh pair is placed anew.
// Reports each program's median over the requests of all rounds together, their ratio to
// the echo, and the range of the rounds' own medians.
void RoundTrip(benchmark::State& state) {
  constexpr int kRounds = 10, kWarmup = 500, kMeasured = 2000;
  const std::vector<Program> all = programs();
  std::vector<std::vector<double>> pooled(all.size()), rounds(all.size());
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      for (std::size_t k = 0; k < all.size(); ++k) {
        const std::size_t which = (static_cast<std::size_t>(r) + k) % all.size();
        std::vector<double> us = roundTrips(all[which], kWarmup, kMeasured);
        pooled[which].insert(pooled[which].end(), us.begin(), us.end());
        rounds[which].push_back(median(us));
      }
    }
  }
  const double echo = median(pooled[1]);
  for (std::size_t which = 0; which < all.size(); ++which) {
    std::string name = all[which].label;
    std::replace(name.begin(), name.end(), ' ', '_');
    const double m = median(pooled[which]);
    state.counters[name + "_median_us"] = m;
    state.counters[name + "_p99_us"] = pooled[which][pooled[which].size() * 99 / 100];
    if (which != 1) state.counters[name + "_ratio"] = m / echo;
    std::sort(rounds[which].begin(), rounds[which].end());
    state.counters[name + "_round_min_us"] = rounds[which].front();
    state.counters[name + "_round_max_us"] = rounds[which].back();
  }
}
BENCHMARK(RoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A request sent right behind one whose handler blocks (tool "block" sleeps 20 ms): how much
// later than a plain round trip its answer comes. The reading is on the blocked handler's
// thread at first, and the request waits until the watch moves it.
void BlockedHandlerDelay(benchmark::State& state) {
  constexpr int kTrials = 200;
  const std::string block = R"({"type":"tool_call","id":"k","name":"block","args":{}})"
                            "\n";
  const Program p = programs()[static_cast<std::size_t>(state.range(0))];
  Child child(p.path);
  child.readLines(p.startupLines);
  state.SetLabel(p.label);
  std::vector<double> plain, behind;
  for (auto _ : state) {
    for (int i = 0; i < kTrials; ++i) {
      // A plain round trip first, so the reading is on a pool thread that runs its requests.
      auto t0 = std::chrono::steady_clock::now();
      child.write(kRequest);
      child.readLines(1);
      auto t1 = std::chrono::steady_clock::now();
      plain.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      child.write(block + kRequest);
      const auto t2 = std::chrono::steady_clock::now();
      child.readLines(1);  // the request's answer; the blocked one comes 20 ms later
      const auto t3 = std::chrono::steady_clock::now();
      behind.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
      child.readLines(1);
    }
  }
  const double base = median(plain);
  state.counters["plain_median_us"] = base;
  state.counters["behind_median_us"] = median(behind);
  state.counters["delay_median_us"] = median(behind) - base;
  state.counters["delay_p99_us"] = behind[behind.size() * 99 / 100] - base;
  state.counters["delay_max_us"] = behind.back() - base;
}
BENCHMARK(BlockedHandlerDelay)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the CPU time (user and system) the process has used so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// An extension that waits for its host: the CPU it uses while idle for 5 s once the reading
// is on a pool thread, and the round trip of a request after a quiet spell of 30 ms (longer
// than the 10 ms after which the watch over the reader sleeps), 100 times.
void QuietSpell(benchmark::State& state) {
  const std::optional<Program> program = chosenProgram(state);
  if (!program) return;
  Child child(program->path);
  child.readLines(program->startupLines);
  state.SetLabel(program->label);
  std::vector<double> after;
  double idleCpu = 0;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      child.write(kRequest);
      child.readLines(1);
    }
    const double cpu0 = cpuSeconds(child.pid());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    idleCpu = (cpuSeconds(child.pid()) - cpu0) / 5;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const auto t0 = std::chrono::steady_clock::now();
      child.write(kRequest);
      child.readLines(1);
      const auto t1 = std::chrono::steady_clock::now();
      after.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  state.counters["idle_cpu_percent"] = idleCpu * 100;
  state.counters["after_quiet_median_us"] = median(after);
  state.counters["after_quiet_p90_us"] = after[after.size() * 9 / 10];
}
BENCHMARK(QuietSpell)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
  child.readLines(which == 0 ? 4 : 0);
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

#ifdef KIVEXT_TODO_PANEL

// todo-panel on a fresh data directory, past its start-up frames and its hello_ack.
class TodoPanel {
 public:
  explicit TodoPanel(const std::string& tag) : dir_(dataDir(tag)), child_(prepare(dir_)) {
    child_.readLines(4);  // hello, register_command, register_tool, ready
    child_.write(R"({"type":"hello_ack","protocol_version":1,"data_dir":")" + dir_ + "\"}\n");
  }
  ~TodoPanel() { std::filesystem::remove_all(dir_); }
  Child& child() { return child_; }

 private:
  // Under the build tree, or under KIVEXT_BENCH_DATA_DIR (a tmpfs, say, to leave out fsync).
  static std::string dataDir(const std::string& tag) {
    const char* base = std::getenv("KIVEXT_BENCH_DATA_DIR");
    return std::string(base != nullptr ? base : KIVEXT_BINARY_DIR "/bench") + "/runloop-" + tag;
  }
  static std::string prepare(const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const char* other = std::getenv("KIVEXT_BENCH_TODO_PANEL");
    return other != nullptr ? other : KIVEXT_TODO_PANEL;
  }
  std::string dir_;
  Child child_;
};

// Samples a child's Threads: and VmRSS: every millisecond on a thread of its own, keeping
// the highest of each.
class PeakWatch {
 public:
  explicit PeakWatch(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
  ~PeakWatch() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double threads() const { return threads_; }
  double rssKB() const { return rss_; }

 private:
  void run() {
    while (!done_) {
      threads_ = std::max(threads_.load(), statusKB(pid_, "Threads:"));
      rss_ = std::max(rss_.load(), statusKB(pid_, "VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  pid_t pid_;
  std::atomic<bool> done_{false};
  std::atomic<double> threads_{0}, rss_{0};
  std::thread thread_;
};

// Reads replies until requests "r0".."r<n-1>" have n answers among them (other frames, such
// as panel renders, are skipped) or the output ends; returns how many ids were answered
// exactly once.
std::size_t answeredOnce(Child& c, std::size_t n) {
  std::vector<int> seen(n, 0);
  const std::string key = "\"id\":\"r";
  for (std::size_t answers = 0; answers < n;) {
    const std::string line = c.readLine();
    if (line.empty()) break;
    if (line.compare(0, 21, R"({"type":"tool_result")") != 0) continue;
    ++answers;
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const std::size_t id = std::strtoul(line.c_str() + at + key.size(), nullptr, 10);
    if (id < n) ++seen[id];
  }
  return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), 1));
}

// 30,000 adds written as fast as the pipe takes them: each waits for the app lock behind the
// durable save of the one before.
void Flood(benchmark::State& state) {
  constexpr std::size_t kCalls = 30000;
  TodoPanel todo("flood");
  Child& c = todo.child();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double idleKB = statusKB(c.pid(), "VmRSS:");
  std::string batch;
  for (std::size_t i = 0; i < kCalls; ++i) {
    batch += R"({"type":"tool_call","id":"r)" + std::to_string(i) +
             R"(","name":"todo_manage","args":{"action":"add","title":"t)" + std::to_string(i) +
             "\"}}\n";
  }
  std::size_t once = 0;
  PeakWatch watch(c.pid());
  for (auto _ : state) {
    std::thread writer([&] { c.write(batch); });
    once = answeredOnce(c, kCalls);
    writer.join();
  }
  watch.stop();
  state.counters["peak_threads"] = watch.threads();
  state.counters["peak_rss_over_idle_MiB"] = (watch.rssKB() - idleKB) / 1024;
  state.counters["answered_once"] = static_cast<double>(once);
}
BENCHMARK(Flood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 50,000 lines, one in 50 of 1 to 4 MiB and the rest up to 64 KiB, each a todo_manage call
// that changes nothing (complete a title that is not there), pipelined in windows of 64
// requests: resident memory after the first 1,000 lines and at the end.
void LongRun(benchmark::State& state) {
  constexpr std::size_t kLines = 50000, kWindow = 64, kSettle = 1000;
  TodoPanel todo("longrun");
  Child& c = todo.child();
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> small(16, 65536), big(1 << 20, (4 << 20) - 200);
  const std::string head = R"(","name":"todo_manage","args":{"action":"complete","title":")";
  std::size_t sent = 0, answered = 0;
  double afterSettle = 0, atEnd = 0;
  std::uint64_t bytes = 0;
  auto send = [&] {
    const std::size_t len = sent % 50 == 49 ? big(rng) : small(rng);
    std::string line = R"({"type":"tool_call","id":"r)" + std::to_string(sent) + head +
                       std::string(len, 'a' + static_cast<char>(sent % 26)) + "\"}}\n";
    bytes += line.size();
    c.write(line);
    ++sent;
  };
  for (auto _ : state) {
    while (answered < kLines) {
      while (sent < kLines && sent - answered < kWindow) send();
      if (c.readLine().compare(0, 21, R"({"type":"tool_result")") == 0) ++answered;
      if (answered == kSettle) afterSettle = statusKB(c.pid(), "VmRSS:");
    }
    atEnd = statusKB(c.pid(), "VmRSS:");
  }
  state.counters["rss_after_1000_MiB"] = afterSettle / 1024;
  state.counters["rss_end_MiB"] = atEnd / 1024;
  state.counters["growth_MiB"] = (atEnd - afterSettle) / 1024;
  state.counters["peak_MiB"] = statusKB(c.pid(), "VmHWM:") / 1024;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(LongRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif  // KIVEXT_TODO_PANEL

}  // namespace

BENCHMARK_MAIN();
