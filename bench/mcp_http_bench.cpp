// MCP over Streamable HTTP: kivext-mcp --http beside the MCP TypeScript SDK's own HTTP server
// transport with one trivial tool (bench/tools/mcp_ts_http_server.mjs, "echo"), all driven by
// the same client in one run. Servers:
//   - ts_echo: the TypeScript server's "echo";
//   - bridge_echo: kivext-mcp --http serving bench_extension's "t" (the same tool: "ok");
//   - bridge_todo: kivext-mcp --http serving todo-panel's `todo_manage list` (one todo);
//   - bridge_echo_json, bridge_todo_json: the same with a client that takes application/json
//     only. kivext-mcp answers these calls (no log message before the response) as one JSON
//     body either way; a build that opened an event stream for every call did not;
//   - floor_echo: bench/tools/http_floor_server.cpp, a fixed answer per request from one
//     epoll thread: the shortest round trip this client can see from any server;
//   - self_echo, self_todo: bench_extension's "t" and todo-panel's list served by the
//     extension itself (KIVEXT_PROTOCOL=mcp, KIVEXT_MCP_HTTP), no bridge in between.
// The client is HTTP/1.1 with keep-alive, one connection and one session per concurrent
// caller: each initializes, then calls `tools/call` back to back, one call in flight at a
// time, and takes the answer as application/json or as an SSE stream. Driver threads (at most
// four, at most the CPUs the process may run on) each wait on their share of the connections
// in one epoll.
//   - HttpCalls: every server at 1, 16 and 256 concurrent callers, a fresh server each time,
//     in rounds with the servers in a rotating order; per server and concurrency the calls per
//     second (median over rounds), the round trip (median and p99 over all rounds' calls), the
//     server's CPU per call (its process and its children: the bridge with its extension), and
//     the ratios against the TypeScript server.
//   - HttpLoad/SERVER/CONCURRENCY: one server under one load, for a profiler; server 8 is the
//     TypeScript server answering as SSE streams (its --sse).
// Environment: KIVEXT_HTTP_BENCH_ROUNDS (3), KIVEXT_HTTP_BENCH_SECONDS (measured, 1.0; warm-up
// is a third of it, at least 0.5 s), KIVEXT_HTTP_BENCH_THREADS (driver threads, at most 4 by
// default), KIVEXT_HTTP_BENCH_BASELINE (another kivext-mcp binary: HttpCalls measures it too, as
// base_echo and base_todo).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_response_reader.hpp"
#include "proc_cpu.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "mcp_http_bench: %s\n", why.c_str());
  std::abort();
}

double envNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atof(v) : fallback;
}

std::string dataDir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kivext-mcp-http-bench-XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp failed");
    return tmpl;
  }();
  return dir;
}

// A server under test: started with stdin on a pipe kept open, stdout to /dev/null and stderr
// read by a thread that finds the "listening on http://HOST:PORT/" line and then drains it.
class ServerProcess {
 public:
  // env: NAME=VALUE entries added to this process's environment.
  ServerProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) die("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> vars(env);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
      die("cannot start " + args[0]);
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(err[1]);
    stdin_ = in[1];
    stderr_ = err[0];
    drain_ = std::thread([this] { Drain(); });
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return port_ != 0 || ended_; }) ||
        port_ == 0) {
      die(args[0] + " printed no listening address; its stderr: " + head_);
    }
  }
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    ::close(stdin_);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    drain_.join();
    ::close(stderr_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  void Drain() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(stderr_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      if (port_ != 0) continue;
      if (head_.size() < 16384) head_.append(buf, static_cast<std::size_t>(n));
      const std::size_t at = head_.find("listening on http://");
      if (at == std::string::npos) continue;
      const std::size_t eol = head_.find('\n', at);
      if (eol == std::string::npos) continue;
      const std::string url = head_.substr(at + 20, eol - at - 20);  // HOST:PORT/path
      const std::size_t slash = url.find('/');
      const std::size_t colon = url.rfind(':', slash);
      if (colon != std::string::npos) port_ = std::atoi(url.c_str() + colon + 1);
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stderr_ = -1;
  std::thread drain_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string head_;
  int port_ = 0;
  bool ended_ = false;
};

struct Server {
  const char* label;
  std::vector<std::string> args;
  std::string tool;
  std::string arguments;
  std::string prime;  // a call made once, on the first connection, before any measuring
  // What the client says it takes. MCP clients send both; with application/json alone
  // kivext-mcp never opens an event stream.
  std::string accept = "application/json, text/event-stream";
  std::vector<std::string> env = {};  // beside this process's environment
};

constexpr std::size_t kInCalls = 8;  // the servers HttpCalls measures: all but the last

std::vector<Server> servers() {
  const std::string bridge = KIVEXT_MCP;
  const std::vector<std::string> echo = {bridge,    "--http", "127.0.0.1:0",         "--data-dir",
                                         dataDir(), "--",     KIVEXT_BENCH_EXTENSION};
  const std::vector<std::string> todo = {bridge,    "--http", "127.0.0.1:0",    "--data-dir",
                                         dataDir(), "--",     KIVEXT_TODO_PANEL};
  const std::string list = R"({"action":"list"})", add = R"({"action":"add","title":"one"})";
  const std::vector<std::string> self = {"KIVEXT_PROTOCOL=mcp", "KIVEXT_MCP_HTTP=127.0.0.1:0",
                                         "KIVEXT_DATA_DIR=" + dataDir()};
  const std::string kBoth = "application/json, text/event-stream";
  return {
      {"ts_echo", {KIVEXT_NODE, KIVEXT_TS_HTTP_SERVER, "0"}, "echo", "{}", ""},
      {"bridge_echo", echo, "t", "{}", ""},
      {"bridge_todo", todo, "todo_manage", list, add},
      {"bridge_echo_json", echo, "t", "{}", "", "application/json"},
      {"bridge_todo_json", todo, "todo_manage", list, add, "application/json"},
      {"floor_echo", {KIVEXT_HTTP_FLOOR, "0"}, "t", "{}", ""},
      {"self_echo", {KIVEXT_BENCH_EXTENSION}, "t", "{}", "", kBoth, self},
      {"self_todo", {KIVEXT_TODO_PANEL}, "todo_manage", list, add, kBoth, self},
      // Only in HttpLoad: the TypeScript server answering each call as an SSE stream.
      {"ts_echo_sse", {KIVEXT_NODE, KIVEXT_TS_HTTP_SERVER, "0", "--sse"}, "echo", "{}", ""},
  };
}

constexpr const char* kProtocol = "2025-06-18";

// One caller: a keep-alive connection with its own session.
struct Caller {
  int fd = -1;
  int port = 0;
  std::string session;
  bench::HttpResponseReader reader;
  std::string out;
  std::size_t outAt = 0;
  std::uint64_t nextId = 1;
  std::string accept;
  Clock::time_point sent;
  bool sse = false;

  Caller() = default;
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  std::string Request(const std::string& body) const {
    std::string r;
    r.reserve(body.size() + 256);
    r += "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:";
    r += std::to_string(port);
    r += "\r\nContent-Type: application/json\r\nAccept: ";
    r += accept;
    r += "\r\n";
    if (!session.empty()) {
      r += "Mcp-Session-Id: ";
      r += session;
      r += "\r\nMCP-Protocol-Version: ";
      r += kProtocol;
      r += "\r\n";
    }
    r += "Content-Length: ";
    r += std::to_string(body.size());
    r += "\r\n\r\n";
    r += body;
    return r;
  }
  std::string Call(const Server& s) {
    return Request(R"({"jsonrpc":"2.0","id":)" + std::to_string(nextId++) +
                   R"(,"method":"tools/call","params":{"name":")" + s.tool + R"(","arguments":)" +
                   s.arguments + "}}");
  }

  // Blocking exchange, for setting up.
  const bench::HttpResponse& Exchange(const std::string& request) {
    for (std::size_t at = 0; at < request.size();) {
      const ssize_t w = ::write(fd, request.data() + at, request.size() - at);
      if (w <= 0) die("write failed during setup");
      at += static_cast<std::size_t>(w);
    }
    for (auto step = reader.Parse(); step != bench::HttpResponseReader::Step::kDone;) {
      char buf[8192];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) die("connection closed during setup");
      step = reader.Feed(buf, static_cast<std::size_t>(n));
      if (step == bench::HttpResponseReader::Step::kBad) die("unreadable response during setup");
    }
    return reader.response();
  }

  void Open(int serverPort, const Server& s, bool prime) {
    port = serverPort;
    accept = s.accept;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket failed");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      die(std::string("connect failed: ") + std::strerror(errno));
    }
    const auto& init = Exchange(Request(
        std::string(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")") +
        kProtocol + R"(","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"));
    if (init.status != 200 || init.sessionId.empty()) {
      die(std::string(s.label) + ": initialize got " + std::to_string(init.status) + " " +
          init.payload);
    }
    session = init.sessionId;
    const auto& ack =
        Exchange(Request(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    if (ack.status != 202)
      die(std::string(s.label) + ": initialized got " + std::to_string(ack.status));
    if (prime) {
      Exchange(Request(R"({"jsonrpc":"2.0","id":0,"method":"tools/call","params":{"name":")" +
                       s.tool + R"(","arguments":)" + s.prime + "}}"));
    }
    // One call first, so that the server has loaded whatever the call needs.
    const auto& first = Exchange(Call(s));
    if (first.status != 200 || first.payload.find("\"result\"") == std::string::npos) {
      die(std::string(s.label) + ": tools/call got " + std::to_string(first.status) + " " +
          first.payload);
    }
    sse = first.sse;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) die("fcntl failed");
  }
  ~Caller() {
    if (fd >= 0) ::close(fd);
  }
};

bool answered(const bench::HttpResponse& r) {
  return r.status == 200 && r.payload.find("\"result\"") != std::string::npos &&
         r.payload.find("\"isError\":true") == std::string::npos;
}

// What one driver thread saw in the measured window.
struct Tally {
  std::size_t done = 0;   // calls answered within the window
  std::vector<float> us;  // round trips of calls sent and answered within it
};

// Calls back to back on each caller until `end`, then waits for the calls in flight.
void drive(std::vector<Caller*> callers, const Server& s, Clock::time_point from,
           Clock::time_point end, Tally& tally) {
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) die("epoll_create1 failed");
  std::size_t inFlight = 0;
  auto send = [&](Caller& c) {
    c.out = c.Call(s);
    c.outAt = 0;
    c.sent = Clock::now();
    ++inFlight;
    const ssize_t w = ::write(c.fd, c.out.data(), c.out.size());
    if (w < 0 && errno != EAGAIN) die("write failed");
    c.outAt = w > 0 ? static_cast<std::size_t>(w) : 0;
    if (c.outAt < c.out.size()) {
      epoll_event ev{EPOLLIN | EPOLLOUT, {.ptr = &c}};
      ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
    }
  };
  for (Caller* c : callers) {
    epoll_event ev{EPOLLIN, {.ptr = c}};
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev) != 0) die("epoll_ctl failed");
  }
  for (Caller* c : callers) send(*c);
  tally.us.reserve(1 << 16);
  std::vector<epoll_event> events(callers.size());
  char buf[16384];
  const auto deadline = end + std::chrono::seconds(20);
  while (inFlight > 0) {
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 1000);
    if (n < 0 && errno != EINTR) die("epoll_wait failed");
    if (Clock::now() > deadline) die(std::string(s.label) + ": calls still unanswered");
    for (int i = 0; i < n; ++i) {
      Caller& c = *static_cast<Caller*>(events[i].data.ptr);
      if ((events[i].events & EPOLLOUT) != 0 && c.outAt < c.out.size()) {
        const ssize_t w = ::write(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt);
        if (w < 0 && errno != EAGAIN) die("write failed");
        if (w > 0) c.outAt += static_cast<std::size_t>(w);
        if (c.outAt == c.out.size()) {
          epoll_event ev{EPOLLIN, {.ptr = &c}};
          ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        }
      }
      if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) continue;
      for (;;) {
        const ssize_t r = ::read(c.fd, buf, sizeof buf);
        if (r == 0) die(std::string(s.label) + ": server closed a connection");
        if (r < 0) {
          if (errno == EAGAIN) break;
          die(std::string("read failed: ") + std::strerror(errno));
        }
        const auto step = c.reader.Feed(buf, static_cast<std::size_t>(r));
        if (step == bench::HttpResponseReader::Step::kBad) die("unreadable response");
        if (step == bench::HttpResponseReader::Step::kMore) continue;
        const auto now = Clock::now();
        if (!answered(c.reader.response())) {
          die(std::string(s.label) + ": call got " + std::to_string(c.reader.response().status) +
              " " + c.reader.response().payload);
        }
        if (!c.reader.empty()) die("bytes after a response");
        --inFlight;
        if (now >= from && now <= end) {
          ++tally.done;
          if (c.sent >= from) {
            tally.us.push_back(std::chrono::duration<float, std::micro>(now - c.sent).count());
          }
        }
        if (now < end) send(c);
        break;
      }
    }
  }
  ::close(ep);
}

std::size_t driverThreads(std::size_t callers) {
  cpu_set_t set;
  std::size_t cpus = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    cpus = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  const auto wanted = static_cast<std::size_t>(envNumber("KIVEXT_HTTP_BENCH_THREADS", 4));
  return std::max<std::size_t>(1, std::min({callers, cpus, wanted}));
}

struct Outcome {
  double perSecond = 0;
  double cpuPerCallUs = 0;     // the server's process and its children
  double topCpuPerCallUs = 0;  // the server's process alone (the bridge without its extension)
  std::vector<float> us;
  bool sse = false;
};

// A fresh server, `concurrency` callers, warm-up then the measured window.
Outcome measure(const Server& s, std::size_t concurrency) {
  const double seconds = envNumber("KIVEXT_HTTP_BENCH_SECONDS", 1.0);
  ServerProcess server(s.args, s.env);
  std::vector<std::unique_ptr<Caller>> callers;
  for (std::size_t i = 0; i < concurrency; ++i) {
    callers.push_back(std::make_unique<Caller>());
    callers.back()->Open(server.port(), s, i == 0 && !s.prime.empty());
  }
  const std::size_t threads = driverThreads(concurrency);
  std::vector<std::vector<Caller*>> shares(threads);
  for (std::size_t i = 0; i < concurrency; ++i) shares[i % threads].push_back(callers[i].get());
  std::vector<Tally> tallies(threads);
  const auto start = Clock::now();
  // Node compiles the server's hot path during the first few thousand calls.
  const auto from = start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(std::max(0.5, seconds / 3)));
  const auto end =
      from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] { drive(shares[t], s, from, end, tallies[t]); });
  }
  std::this_thread::sleep_until(from);
  const double cpu0 = bench::treeCpuMicros(server.pid()), top0 = bench::cpuMicros(server.pid());
  std::this_thread::sleep_until(end);
  const double cpu1 = bench::treeCpuMicros(server.pid()), top1 = bench::cpuMicros(server.pid());
  for (auto& th : pool) th.join();
  Outcome o;
  std::size_t done = 0;
  for (auto& t : tallies) {
    done += t.done;
    o.us.insert(o.us.end(), t.us.begin(), t.us.end());
  }
  if (done == 0) die(std::string(s.label) + ": no call answered in the window");
  o.perSecond = static_cast<double>(done) / seconds;
  o.cpuPerCallUs = (cpu1 - cpu0) / static_cast<double>(done);
  o.topCpuPerCallUs = (top1 - top0) / static_cast<double>(done);
  o.sse = callers.front()->sse;
  return o;
}

template <typename T>
T medianOf(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr std::size_t kConcurrency[] = {1, 16, 256};

void HttpCalls(benchmark::State& state) {
  const int rounds = static_cast<int>(envNumber("KIVEXT_HTTP_BENCH_ROUNDS", 3));
  std::vector<Server> all = servers();
  all.resize(kInCalls);
  // Another build of kivext-mcp beside this one, in the same run: before and after a change.
  if (const char* other = std::getenv("KIVEXT_HTTP_BENCH_BASELINE"); other != nullptr) {
    for (const char* label : {"bridge_echo", "bridge_todo"}) {
      for (std::size_t k = 0; k < kInCalls; ++k) {
        if (std::string_view(all[k].label) != label) continue;
        Server base = all[k];
        base.label = std::string_view(label) == "bridge_echo" ? "base_echo" : "base_todo";
        base.args.front() = other;
        all.push_back(base);
        break;
      }
    }
  }
  const std::size_t nc = std::size(kConcurrency);
  // [server][concurrency]
  std::vector<std::vector<std::vector<Outcome>>> got(all.size(),
                                                     std::vector<std::vector<Outcome>>(nc));
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t ci = 0; ci < nc; ++ci) {
        for (std::size_t k = 0; k < all.size(); ++k) {
          const std::size_t which = (static_cast<std::size_t>(r) + k) % all.size();
          got[which][ci].push_back(measure(all[which], kConcurrency[ci]));
        }
      }
    }
  }
  std::vector<std::vector<double>> rate(all.size(), std::vector<double>(nc));
  std::vector<std::vector<double>> rtt(all.size(), std::vector<double>(nc));
  for (std::size_t w = 0; w < all.size(); ++w) {
    for (std::size_t ci = 0; ci < nc; ++ci) {
      const std::string name = std::string(all[w].label) + "_c" + std::to_string(kConcurrency[ci]);
      std::vector<double> perSecond, cpu, topCpu;
      std::vector<float> us;
      for (const Outcome& o : got[w][ci]) {
        perSecond.push_back(o.perSecond);
        cpu.push_back(o.cpuPerCallUs);
        topCpu.push_back(o.topCpuPerCallUs);
        us.insert(us.end(), o.us.begin(), o.us.end());
      }
      std::sort(us.begin(), us.end());
      rate[w][ci] = medianOf(perSecond);
      rtt[w][ci] = us[us.size() / 2];
      state.counters[name + "_per_s"] = rate[w][ci];
      state.counters[name + "_median_us"] = rtt[w][ci];
      state.counters[name + "_p99_us"] = us[us.size() * 99 / 100];
      state.counters[name + "_cpu_us"] = medianOf(cpu);
      if (w > 0) state.counters[name + "_own_cpu_us"] = medianOf(topCpu);
      if (ci == 0) state.counters[std::string(all[w].label) + "_sse"] = got[w][ci][0].sse ? 1 : 0;
      if (w > 0) {
        state.counters[name + "_rate_over_ts"] = rate[w][ci] / rate[0][ci];
        state.counters[name + "_rtt_over_ts"] = rtt[w][ci] / rtt[0][ci];
      }
    }
  }
}
BENCHMARK(HttpCalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void HttpLoad(benchmark::State& state) {
  const std::vector<Server> all = servers();
  const Server& s = all[static_cast<std::size_t>(state.range(0))];
  Outcome o;
  for (auto _ : state) o = measure(s, static_cast<std::size_t>(state.range(1)));
  std::sort(o.us.begin(), o.us.end());
  state.counters["per_s"] = o.perSecond;
  state.counters["median_us"] = o.us[o.us.size() / 2];
  state.counters["p99_us"] = o.us[o.us.size() * 99 / 100];
  state.counters["cpu_us"] = o.cpuPerCallUs;
  state.counters["own_cpu_us"] = o.topCpuPerCallUs;
  state.counters["sse"] = o.sse ? 1 : 0;
  state.SetLabel(s.label);
}
BENCHMARK(HttpLoad)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 16, 256}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
