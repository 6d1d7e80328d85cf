#include "mcp_http_serve.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "http_server.hpp"
#include "http_setup.hpp"
#include "mcp_mode.hpp"

namespace kivext::detail {
namespace {

using Messages = std::vector<std::pair<std::uint64_t, std::string>>;

// How long clients get to take what is left once the run has ended.
constexpr std::chrono::milliseconds kFinalFlush{1000};

// Room in each pipe, so that a burst of requests or replies goes in one system call. The
// system's default (64 KiB) is kept when it refuses.
constexpr int kPipeBytes = 1 << 20;

// What the server's thread may leave waiting for the runtime's input pipe; past it the
// server holds requests back until the runtime has read on (as kivext-mcp does for its
// extension's stdin).
constexpr std::size_t kMaxPendingInput = std::size_t{64} << 20;

// A line of the runtime's output is at most a reply, which the server bounds per session far
// below this; a line longer than this (none the runtime writes) is dropped as it comes.
constexpr std::size_t kMaxOutputLine = std::size_t{256} << 20;

// One read of the output pipe, and the most reads of it in one turn of the pump.
constexpr std::size_t kReadBytes = 256 * 1024;
constexpr int kReadsPerTurn = 16;

Status sysError(const std::string& what) {
  return Error{what + ": " + std::strerror(errno)};
}

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  Status open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return sysError("cannot make a pipe");
    read = fds[0];
    write = fds[1];
    (void)::fcntl(read, F_SETPIPE_SZ, kPipeBytes);
    return {};
  }
};

Status setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return sysError("cannot make a pipe non-blocking");
  }
  return {};
}

}  // namespace

class McpHttpServe::Impl final : public kivext_mcp::ExtensionLink {
 public:
  Impl(McpMode& mode, Log log) : mode_(mode), log_(std::move(log)) {}
  ~Impl() override {
    Finish();
    for (int fd : {wake_, input_, output_, runtimeInput_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status start(const kivext_mcp::HttpOptions& options, int out) {
    kivext_mcp::HttpServerConfig config;
    config.endpoint.host = options.host;
    config.endpoint.port = options.port;
    config.endpoint.allowOrigins = options.allowOrigins;
    config.path = options.path;
    config.maxConnections = options.maxConnections;
    config.maxSessions = options.maxSessions;
    config.sessionIdle = options.sessionIdle;
    if (!options.tokenFile.empty()) {
      Result<std::string> token = kivext_mcp::ReadTokenFile(options.tokenFile);
      if (!token.ok()) return token.error();
      config.token = std::move(*token);
    }
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) return sysError("cannot make an eventfd");
    Pipe toRuntime, fromRuntime;
    if (Status st = toRuntime.open(); !st.ok()) return st;
    if (Status st = fromRuntime.open(); !st.ok()) return st;
    if (Status st = setNonBlocking(toRuntime.write); !st.ok()) return st;
    if (Status st = setNonBlocking(fromRuntime.read); !st.ok()) return st;
    kivext_mcp::RaiseDescriptorLimit();
    Result<std::unique_ptr<kivext_mcp::HttpServer>> server =
        kivext_mcp::HttpServer::Listen(std::move(config), *this);
    if (!server.ok()) return server.error();
    // The runtime's output descriptor now names the pipe, so the write path stays as it is;
    // its ends stay blocking (O_NONBLOCK belongs to this side's ends alone).
    const int moved = out > STDERR_FILENO ? ::dup3(fromRuntime.write, out, O_CLOEXEC)
                                          : ::dup2(fromRuntime.write, out);
    if (moved < 0) return sysError("cannot turn the extension's output into a pipe");
    mode_.ServeSessions();
    server_ = std::move(*server);
    runtimeInput_ = std::exchange(toRuntime.read, -1);
    input_ = std::exchange(toRuntime.write, -1);
    output_ = std::exchange(fromRuntime.read, -1);
    io_ = std::thread([this] { server_->Run(); });
    pump_ = std::thread([this] { pump(); });
    return {};
  }

  std::string url() const { return server_->Url(); }
  int runtimeInput() const { return runtimeInput_; }

  void stopping() {
    if (!stopped_.exchange(true)) server_->Stopping();
  }

  void Finish() {
    if (server_ == nullptr || finished_.exchange(true)) return;
    stopping();
    finishing_.store(true);
    signal();
    if (pump_.joinable()) pump_.join();
    server_->Finish(kFinalFlush);
    if (io_.joinable()) io_.join();
  }

  // --- the server's side, on its thread; none of it blocks ---

  void Open(std::uint64_t session) override { mode_.OpenSession(session); }
  void Close(std::uint64_t session) override { mode_.CloseSession(session); }
  bool Congested() const override { return pendingBytes_.load() >= kMaxPendingInput; }

  void Line(std::uint64_t session, std::string line) override {
    // A message as the client sent it may hold line feeds between its tokens; a carriage
    // return is the same blank there and as wrong as a line feed inside a string, so the
    // runtime reads the same message from one line.
    for (char& c : line) {
      if (c == '\n') c = '\r';
    }
    std::lock_guard lock(inputMu_);
    char key[24];
    const auto [end, ec] = std::to_chars(key, key + sizeof key, session);
    (void)ec;
    pending_.append(key, end);
    pending_ += ' ';
    pending_ += line;
    pending_ += '\n';
    flushInputLocked();
    if (!pending_.empty()) signal();  // the pump waits for room in the pipe
  }

 private:
  void signal() {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }

  // Writes what waits for the runtime as far as its pipe takes it; under inputMu_.
  void flushInputLocked() {
    while (written_ < pending_.size()) {
      const ssize_t n = ::write(input_, pending_.data() + written_, pending_.size() - written_);
      if (n < 0) {
        if (errno == EINTR) continue;
        // EAGAIN: the pipe is full. Any other failure: the runtime's end is gone, and
        // whatever waits is for nobody.
        if (errno != EAGAIN) written_ = pending_.size();
        break;
      }
      written_ += static_cast<std::size_t>(n);
    }
    if (written_ == pending_.size()) {
      pending_.clear();
      written_ = 0;
      if (pending_.capacity() > kReadBytes) std::string().swap(pending_);
    } else if (written_ > pending_.size() / 2) {
      pending_.erase(0, written_);
      written_ = 0;
    }
    pendingBytes_.store(pending_.size() - written_);
  }

  // The thread of this side: the runtime's output to the server, and the input the pipe
  // could not take at once into it.
  void pump() {
    for (;;) {
      const bool finishing = finishing_.load();
      const bool drained = readOutput();
      if (finishing) {
        // Everything the runtime wrote before Finish goes to the server.
        if (drained) return;
        continue;
      }
      pollfd fds[3] = {{output_, POLLIN, 0}, {wake_, POLLIN, 0}, {input_, 0, 0}};
      if (pendingBytes_.load() > 0) fds[2].events = POLLOUT;
      if (::poll(fds, 3, drained ? -1 : 0) < 0 && errno != EINTR) return;
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)::read(wake_, &count, sizeof count);
      }
      if ((fds[2].revents & (POLLOUT | POLLERR)) != 0) {
        std::lock_guard lock(inputMu_);
        flushInputLocked();
      }
    }
  }

  // Reads what the runtime has written and hands its messages over in one delivery: up to the
  // pipe being empty (true), or a bounded share, so that a runtime writing without a pause
  // neither starves the input nor piles up messages here (false).
  bool readOutput() {
    Messages messages;
    if (readBuf_.empty()) readBuf_.resize(kReadBytes);
    bool drained = false;
    for (int reads = 0; reads < kReadsPerTurn; ++reads) {
      const ssize_t n = ::read(output_, readBuf_.data(), readBuf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        drained = true;
        break;
      }
      lines(std::string_view(readBuf_.data(), static_cast<std::size_t>(n)), messages);
    }
    if (!messages.empty()) server_->Deliver(std::move(messages));
    return drained;
  }

  void lines(std::string_view bytes, Messages& messages) {
    for (;;) {
      const std::size_t nl = bytes.find('\n');
      if (nl == std::string_view::npos) break;
      if (dropping_) {
        dropping_ = false;
      } else if (partial_.empty()) {
        message(bytes.substr(0, nl), messages);
      } else {
        partial_.append(bytes.substr(0, nl));
        message(partial_, messages);
        std::string().swap(partial_);
      }
      bytes.remove_prefix(nl + 1);
    }
    if (dropping_ || bytes.empty()) return;
    if (partial_.size() + bytes.size() > kMaxOutputLine) {
      log_("a message for a client of more than " + std::to_string(kMaxOutputLine) +
           " bytes was dropped");
      std::string().swap(partial_);
      dropping_ = true;
      return;
    }
    partial_.append(bytes);
  }

  // One line of the runtime's: its session's key, a space, the message.
  static void message(std::string_view line, Messages& messages) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    std::uint64_t key = 0;
    const auto [p, ec] = std::from_chars(line.data(), line.data() + space, key);
    // A line for no session (an error about a line the runtime could not read at all) has
    // no client to go to.
    if (ec != std::errc() || p != line.data() + space) return;
    messages.emplace_back(key, std::string(line.substr(space + 1)));
  }

  McpMode& mode_;
  const Log log_;
  std::unique_ptr<kivext_mcp::HttpServer> server_;
  int wake_ = -1;          // the pump's wake-up: input waits, or Finish
  int input_ = -1;         // the write end of the runtime's input, non-blocking
  int output_ = -1;        // the read end of the runtime's output, non-blocking
  int runtimeInput_ = -1;  // the read end of the runtime's input
  std::thread io_, pump_;
  std::atomic<bool> stopped_{false}, finishing_{false}, finished_{false};

  std::mutex inputMu_;   // guards pending_ and written_, and orders the writes to input_
  std::string pending_;  // lines the input pipe has not taken yet, from written_ on
  std::size_t written_ = 0;
  std::atomic<std::size_t> pendingBytes_{0};

  // Only for the pump: its buffer, and the start of a line read in part, or a line being
  // dropped whole.
  std::vector<char> readBuf_;
  std::string partial_;
  bool dropping_ = false;
};

McpHttpServe::McpHttpServe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
McpHttpServe::~McpHttpServe() = default;

Result<std::unique_ptr<McpHttpServe>> McpHttpServe::Start(const kivext_mcp::HttpOptions& options,
                                                          McpMode& mode, int out, Log log) {
  auto impl = std::make_unique<Impl>(mode, std::move(log));
  if (Status st = impl->start(options, out); !st.ok()) return st.error();
  return std::unique_ptr<McpHttpServe>(new McpHttpServe(std::move(impl)));
}

std::string McpHttpServe::Url() const {
  return impl_->url();
}
int McpHttpServe::RuntimeInput() const {
  return impl_->runtimeInput();
}
void McpHttpServe::Stopping() {
  impl_->stopping();
}
void McpHttpServe::Finish() {
  impl_->Finish();
}

}  // namespace kivext::detail
