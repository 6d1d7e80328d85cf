// todo-panel through its pipes, as the host drives it: a key press (the change, the durable
// save of the whole list and the render) and a "list" call, with 10, 1,000 and 10,000 todos;
// beside them the bare cost of one durable save of the same file (bench/tools/durable_save).
// The files live under the build directory, on the project's own disk.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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
  BenchDir() {
    std::string tmpl = std::string(KIVEXT_BINARY_DIR) + "/todo-bench-XXXXXX";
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

std::unique_ptr<PipedChild> startTodo(benchmark::State& state, const std::string& dir) {
  auto child = PipedChild::Spawn({KIVEXT_TODO_PANEL});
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

// One durable save of the same file by a bare program; each iteration's time is the save
// alone, as the program measured it, without the pipe.
void BM_BareDurableSave(benchmark::State& state) {
  BenchDir dir;
  const std::string content = dir.path() + "/content";
  writeFile(content, todosFile(state.range(0)));
  const std::string tool = std::string(KIVEXT_BINARY_DIR) + "/bench/durable_save";
  auto child = PipedChild::Spawn({tool, dir.path() + "/todos.json", content});
  if (!child) {
    state.SkipWithError("cannot start durable_save");
    return;
  }
  for (auto _ : state) {
    child->Send("save");
    const std::string line = child->ReadLine();
    if (line.empty()) {
      state.SkipWithError("durable_save stopped");
      return;
    }
    state.SetIterationTime(std::stod(line) / 1e9);
  }
  reportPerItem(state);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
  b->ReportAggregatesOnly(true);
}

BENCHMARK(BM_BareDurableSave)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_KeyPress)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_ListCall)->Apply(sizes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
