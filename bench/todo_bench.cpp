// todo-panel through its pipes, as the host drives it: a key press (the change, the durable
// save of the whole list and the render) and a "list" call, with 10, 1,000 and 10,000 todos;
// beside them the bare cost of one durable save of the same file (bench/tools/durable_save),
// also taken in turn with the key presses in one run, and with those of another build; and the peak
// memory of lists of 1, 10 and 30 MB against the file's size. The files live under the build
// directory, on the project's own disk.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <kivext/json/writer.hpp>

namespace {

// A program on two plain pipes, read with blocking reads on the benchmark's own thread: no
// reader thread of a harness between the program and the clock.
class PipedChild {
 public:
  static std::unique_ptr<PipedChild> Spawn(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      return nullptr;
    }
    return std::unique_ptr<PipedChild>(new PipedChild(pid, in[1], out[0]));
  }

  ~PipedChild() {
    ::close(to_);
    ::close(from_);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  bool Send(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(to_, rest.data(), rest.size());
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid() const { return pid_; }

  // Returns the next line without its line feed; empty when the output ended.
  std::string ReadLine() {
    for (;;) {
      const std::size_t nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buf_.size();
      char chunk[1 << 16];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  PipedChild(pid_t pid, int to, int from) : pid_(pid), to_(to), from_(from) {}
  pid_t pid_;
  int to_;
  int from_;
  std::string buf_;
  std::size_t scanned_ = 0;
};

constexpr std::string_view kKey =
    R"({"type":"panel_key","panel_id":"todos-main","key":"rune","text":"x"})";
constexpr std::string_view kList =
    R"({"type":"tool_call","id":"l","name":"todo_manage","args":{"action":"list"}})";

bool hasType(const std::string& line, std::string_view type) {
  return line.rfind("{\"type\":\"" + std::string(type) + "\"", 0) == 0;
}

class BenchDir {
 public:
  // TODO_BENCH_DIR puts the files elsewhere (a tmpfs, say, to take the disk out of the
  // figures); by default they live under the build directory.
  BenchDir() {
    const char* base = std::getenv("TODO_BENCH_DIR");  // NOLINT(concurrency-mt-unsafe)
    std::string tmpl =
        std::string(base != nullptr ? base : KIVEXT_BINARY_DIR) + "/todo-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The todos.json of n open todos, in the program's own written form.
std::string todosFile(std::int64_t n) {
  kivext::json::Writer w(2);
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (std::int64_t i = 0; i < n; ++i) {
    w.BeginObject();
    w.Key("text");
    w.String("todo item number " + std::to_string(i));
    w.Key("done");
    w.Bool(false);
    w.EndObject();
  }
  w.EndArray();
  w.Key("cursor");
  w.Int(0);
  w.EndObject();
  return w.take();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::unique_ptr<PipedChild> startTodo(benchmark::State& state, const std::string& dir,
                                      const std::string& program = KIVEXT_TODO_PANEL) {
  auto child = PipedChild::Spawn({program});
  if (!child) {
    state.SkipWithError("cannot start todo-panel");
    return nullptr;
  }
  for (int i = 0; i < 4; ++i) static_cast<void>(child->ReadLine());  // start-up lines
  kivext::json::Writer w;
  w.BeginObject();
  w.Key("type");
  w.String("hello_ack");
  w.Key("protocol_version");
  w.Int(1);
  w.Key("data_dir");
  w.String(dir);
  w.EndObject();
  child->Send(w.str());
  // The first call loads the list; it is not measured.
  child->Send(kKey);
  if (!hasType(child->ReadLine(), "panel_render")) {
    state.SkipWithError("no render after the first key");
    return nullptr;
  }
  return child;
}

// Returns the peak resident set of process pid so far (VmHWM), in bytes; 0 when unknown.
// Returns a VmHWM- or VmRSS-style field of /proc/PID/status in bytes.
double statusBytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) * 1024;
  }
  return 0;
}

double peakRss(pid_t pid) {
  return statusBytes(pid, "VmHWM:");
}

double residentNow(pid_t pid) {
  return statusBytes(pid, "VmRSS:");
}

// Reads lines until one of the given type; false when the output ends first.
bool readUntil(PipedChild& child, std::string_view type) {
  for (;;) {
    const std::string line = child.ReadLine();
    if (line.empty()) return false;
    if (hasType(line, type)) return true;
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void reportPerItem(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["todos"] = static_cast<double>(state.range(0));
}

void BM_KeyPress(benchmark::State& state) {
  BenchDir dir;
  writeFile(dir.path() + "/todos.json", todosFile(state.range(0)));
  auto child = startTodo(state, dir.path());
  if (!child) return;
  for (auto _ : state) {
    child->Send(kKey);
    if (!hasType(child->ReadLine(), "panel_render")) {
      state.SkipWithError("no render");
      return;
    }
  }
  reportPerItem(state);
}

void BM_ListCall(benchmark::State& state) {
  BenchDir dir;
  writeFile(dir.path() + "/todos.json", todosFile(state.range(0)));
  auto child = startTodo(state, dir.path());
  if (!child) return;
  for (auto _ : state) {
    child->Send(kList);
    if (!hasType(child->ReadLine(), "tool_result")) {
      state.SkipWithError("no tool result");
      return;
    }
  }
  reportPerItem(state);
}

// Returns the seconds one bare durable save took, as durable_save reports it, or a negative
// number when it has stopped.
double bareSave(PipedChild& saver) {
  saver.Send("save");
  const std::string line = saver.ReadLine();
  return line.empty() ? -1 : std::stod(line) / 1e9;
}

// Starts durable_save on a copy of file in dir, each save going over dir/todos.json.
std::unique_ptr<PipedChild> startBareSave(const BenchDir& dir, const std::string& file) {
  writeFile(dir.path() + "/content", file);
  return PipedChild::Spawn({std::string(KIVEXT_BINARY_DIR) + "/bench/durable_save",
                            dir.path() + "/todos.json", dir.path() + "/content"});
}

// Returns the seconds one key press takes end to end (the frame written until its render has
// been read whole), or a negative number when no render came.
double timedKey(PipedChild& child) {
  const auto start = std::chrono::steady_clock::now();
  child.Send(kKey);
  if (!hasType(child.ReadLine(), "panel_render")) return -1;
  return secondsSince(start);
}

// One durable save of the same file by a bare program; each iteration's time is the save
// alone, as the program measured it, without the pipe.
void BM_BareDurableSave(benchmark::State& state) {
  BenchDir dir;
  auto child = startBareSave(dir, todosFile(state.range(0)));
  if (!child) {
    state.SkipWithError("cannot start durable_save");
    return;
  }
  for (auto _ : state) {
    const double seconds = bareSave(*child);
    if (seconds < 0) {
      state.SkipWithError("durable_save stopped");
      return;
    }
    state.SetIterationTime(seconds);
  }
  reportPerItem(state);
}

// A key press and a bare durable save of the same file, in turn in every iteration, so both
// see the same disk and the same load. The time is the key press's, end to end (the frame
// written until its render has been read whole); counters give the medians of both and the
// key press's median over the save's. The bare save's time is its own, without a pipe.
void BM_KeyPressBesideBareSave(benchmark::State& state) {
  BenchDir dir;
  const std::string file = todosFile(state.range(0));
  writeFile(dir.path() + "/todos.json", file);
  auto child = startTodo(state, dir.path());
  if (!child) return;
  BenchDir bareDir;
  auto bare = startBareSave(bareDir, file);
  if (!bare) {
    state.SkipWithError("cannot start durable_save");
    return;
  }
  std::vector<double> keys;
  std::vector<double> saves;
  for (auto _ : state) {
    const double seconds = bareSave(*bare);
    if (seconds < 0) {
      state.SkipWithError("durable_save stopped");
      return;
    }
    saves.push_back(seconds);
    const double key = timedKey(*child);
    if (key < 0) {
      state.SkipWithError("no render");
      return;
    }
    keys.push_back(key);
    state.SetIterationTime(key);
  }
  const double key = median(keys);
  const double save = median(saves);
  state.counters["key_us"] = key * 1e6;
  state.counters["bare_save_us"] = save * 1e6;
  state.counters["over_us"] = (key - save) * 1e6;
  reportPerItem(state);
}

// The key press of this build against that of another build of todo-panel (the program that
// TODO_BENCH_OTHER_PANEL names: an older tree, or one with a mechanism taken out), each on its
// own copy of the same file, with a bare durable save of it beside them: all three in turn in
// every iteration, the two key presses in alternating order, so that all see the same disk
// and load. The time is this build's key press; counters give the medians of all three, each
// build's median over the save, and this build's change against the other's.
void BM_KeyPressAgainstOtherBuild(benchmark::State& state) {
  const char* other = std::getenv("TODO_BENCH_OTHER_PANEL");  // NOLINT(concurrency-mt-unsafe)
  if (other == nullptr) {
    state.SkipWithError("TODO_BENCH_OTHER_PANEL names no other todo-panel");
    return;
  }
  const std::string file = todosFile(state.range(0));
  BenchDir thisDir;
  BenchDir otherDir;
  BenchDir bareDir;
  writeFile(thisDir.path() + "/todos.json", file);
  writeFile(otherDir.path() + "/todos.json", file);
  auto mine = startTodo(state, thisDir.path());
  auto theirs = startTodo(state, otherDir.path(), other);
  auto bare = startBareSave(bareDir, file);
  if (!mine || !theirs || !bare) {
    state.SkipWithError("cannot start the programs");
    return;
  }
  std::vector<double> keys;
  std::vector<double> otherKeys;
  std::vector<double> saves;
  bool mineFirst = true;
  for (auto _ : state) {
    const double seconds = bareSave(*bare);
    if (seconds < 0) {
      state.SkipWithError("durable_save stopped");
      return;
    }
    saves.push_back(seconds);
    const double first = timedKey(mineFirst ? *mine : *theirs);
    const double second = timedKey(mineFirst ? *theirs : *mine);
    if (first < 0 || second < 0) {
      state.SkipWithError("no render");
      return;
    }
    keys.push_back(mineFirst ? first : second);
    otherKeys.push_back(mineFirst ? second : first);
    mineFirst = !mineFirst;
    state.SetIterationTime(keys.back());
  }
  const double key = median(keys);
  const double otherKey = median(otherKeys);
  const double save = median(saves);
  state.counters["key_us"] = key * 1e6;
  state.counters["other_key_us"] = otherKey * 1e6;
  state.counters["bare_save_us"] = save * 1e6;
  state.counters["over_us"] = (key - save) * 1e6;
  state.counters["other_over_us"] = (otherKey - save) * 1e6;
  state.counters["change_pct"] = (key - otherKey) / otherKey * 100;
  reportPerItem(state);
}

// The peak resident memory of todo-panel above its idle state, against the size of the
// file, for a list of range(0) MB built one `add` at a time by the tool (texts of 3 MB, or
// one text of the whole size when that is smaller), then a key press and the `todo`
// command; range(1) = 1 instead loads a file of that size made of 100-byte todos and then
// does the key press and the command, and range(1) = 2 does the same and then calls the tool's
// `list`. The budget is 2.5 times the file and 16 MiB.
void BM_PeakMemory(benchmark::State& state) {
  constexpr double kMiB = 1024.0 * 1024.0;
  const std::int64_t megabytes = state.range(0);
  const bool load = state.range(1) >= 1;
  const bool list = state.range(1) == 2;
  for (auto _ : state) {
    BenchDir dir;
    if (load) {
      std::string file = "{\n  \"items\": [\n";
      const std::int64_t items = megabytes * 1000000 / 140;
      for (std::int64_t i = 0; i < items; ++i) {
        std::string text = "todo " + std::to_string(i) + " ";
        text.resize(100, 'x');
        file += "    {\n      \"text\": \"" + text + "\",\n      \"done\": false\n    }";
        file += i + 1 < items ? ",\n" : "\n";
      }
      file += "  ],\n  \"cursor\": 0\n}";
      writeFile(dir.path() + "/todos.json", file);
    }
    // TODO_BENCH_PEAK_PANEL measures another build's todo-panel on the same steps.
    const char* other = std::getenv("TODO_BENCH_PEAK_PANEL");  // NOLINT(concurrency-mt-unsafe)
    auto child = PipedChild::Spawn({other != nullptr ? other : KIVEXT_TODO_PANEL});
    if (!child) {
      state.SkipWithError("cannot start todo-panel");
      return;
    }
    for (int i = 0; i < 4; ++i) static_cast<void>(child->ReadLine());
    kivext::json::Writer hello;
    hello.BeginObject();
    hello.Key("type");
    hello.String("hello_ack");
    hello.Key("protocol_version");
    hello.Int(1);
    hello.Key("data_dir");
    hello.String(dir.path());
    hello.EndObject();
    child->Send(hello.str());
    // The handshake has no answer: a command to an unknown name shows it has been read.
    child->Send(R"({"type":"command_invoked","id":"w","name":"none","args":""})");
    static_cast<void>(child->ReadLine());
    const double idle = peakRss(child->pid());
    const double idleResident = residentNow(child->pid());
    if (!load) {
      const std::int64_t textBytes = std::min<std::int64_t>(megabytes, 3) * 1000000;
      for (std::int64_t made = 0, n = 0; made < megabytes * 1000000; made += textBytes, ++n) {
        kivext::json::Writer call;
        call.BeginObject();
        call.Key("type");
        call.String("tool_call");
        call.Key("id");
        call.String(std::to_string(n));
        call.Key("name");
        call.String("todo_manage");
        call.Key("args");
        call.BeginObject();
        call.Key("action");
        call.String("add");
        call.Key("title");
        call.String(
            std::string(static_cast<std::size_t>(textBytes), 'a' + static_cast<char>(n % 26)));
        call.EndObject();
        call.EndObject();
        child->Send(call.str());
        if (!readUntil(*child, "tool_result")) {
          state.SkipWithError("no reply to an add");
          return;
        }
      }
    }
    child->Send(kKey);
    child->Send(R"({"type":"command_invoked","id":"c","name":"todo","args":""})");
    if (!readUntil(*child, "command_response")) {
      state.SkipWithError("no reply to the todo command");
      return;
    }
    if (list) {
      child->Send(R"({"type":"tool_call","id":"l","name":"todo_manage","args":{"action":"list"}})");
      if (!readUntil(*child, "tool_result")) {
        state.SkipWithError("no reply to the list");
        return;
      }
    }
    const double peak = peakRss(child->pid()) - idle;
    const double fileBytes =
        static_cast<double>(std::filesystem::file_size(dir.path() + "/todos.json"));
    state.counters["file_MiB"] = fileBytes / kMiB;
    state.counters["peak_above_idle_MiB"] = peak / kMiB;
    state.counters["peak_per_file_byte"] = peak / fileBytes;
    state.counters["budget_MiB"] = 2.5 * fileBytes / kMiB + 16;
    // What stays resident once the last reply is out: the list, and whatever the replies left.
    // Read a little later, as the reply's thread gives memory back after its write.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.counters["resident_after_MiB"] = (residentNow(child->pid()) - idleResident) / kMiB;
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
  b->ReportAggregatesOnly(true);
}

BENCHMARK(BM_BareDurableSave)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_KeyPress)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_ListCall)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_KeyPressBesideBareSave)
    ->Arg(10)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_KeyPressAgainstOtherBuild)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_PeakMemory)
    ->ArgsProduct({{1, 10, 30}, {0, 1}})
    ->Args({3, 2})
    ->Args({30, 2})
    ->ArgNames({"MB", "load"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
