// HostEnd: the host's side of an extension's pipes. A background thread reads stdout and
// stderr into line queues, so the extension never blocks on a full pipe while a test is busy
// writing, and the Read* calls wait on the queues with their own timeouts.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <kivext/format.hpp>
#include <kivext/testing.hpp>

#include "extproto/extproto.hpp"
#include "extproto/line_splitter.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/records.hpp"
#include "sys_io.hpp"

// An intercept request as a test gives it to the harness.
template <>
struct extproto::MirrorTable<kivext::testing::InterceptRequest> {
  using P = kivext::testing::InterceptRequest;
  using Frame = EventInterceptFromHost;
  static constexpr auto fields = std::tuple{
      Same(&P::ID, &Frame::ID),
      Same(&P::Event, &Frame::Event),
      Same(&P::ToolID, &Frame::ToolID),
      Same(&P::ToolName, &Frame::ToolName),
      Same(&P::ToolArgs, &Frame::ToolArgs),
      Same(&P::Step, &Frame::Step),
      Same(&P::Text, &Frame::Text),
  };
};

namespace kivext::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One output stream's bytes, cut into lines as they come.
struct LineQueue {
  std::deque<std::string> lines;
  bool ended = false;
  // Cut as the host cuts them. Without a bound: a test wants every frame whole, however long.
  extproto::LineSplitter splitter{[this](std::string_view line) { lines.emplace_back(line); },
                                  [](std::size_t) {}, std::numeric_limits<std::size_t>::max()};

  LineQueue() = default;
  LineQueue(const LineQueue&) = delete;  // the splitter points back at this queue
  LineQueue& operator=(const LineQueue&) = delete;

  void append(const char* data, std::size_t n) { splitter.Feed(std::string_view(data, n)); }
  // A last line without its line feed still counts as a line.
  void end() {
    splitter.Finish();
    ended = true;
  }
};

OutFrame toOutFrame(std::string line) {
  OutFrame f;
  if (Result<extproto::Frame> env = extproto::Decode<extproto::Frame>(line); env.ok()) {
    f.type = std::move(env->Type);
    f.id = std::move(env->ID);
  }
  f.line = std::move(line);
  return f;
}

// Holds SIGPIPE back from the calling thread while it lives, and consumes the one a write to a
// closed pipe raised, so that such a write fails with EPIPE whatever the process's disposition
// of SIGPIPE is: the harness never changes that disposition behind a test's back.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    (void)pthread_sigmask(SIG_BLOCK, &pipeOnly_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    // One already pending belongs to someone else and stays pending for them.
    alreadyPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() { (void)pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  // After a write failed with EPIPE: takes the signal it raised before the mask is restored.
  void consume() {
    if (alreadyPending_) return;
    const timespec now{0, 0};
    while (sigtimedwait(&pipeOnly_, nullptr, &now) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipeOnly_;
  sigset_t old_;
  bool alreadyPending_ = false;
};

Status writeFully(int fd, std::string_view bytes) {
  if (fd < 0) return Error{"the extension's input is closed"};
  SigpipeHeld held;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EPIPE) held.consume();
      return detail::systemError("write to the extension", err);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

template <class Record>
Status sendRecord(HostEnd& host, const Record& r) {
  Result<std::string> line = extproto::Encode(r);
  if (!line.ok()) return line.error();
  return host.SendBytes(*line);
}

}  // namespace

struct HostEnd::Impl {
  int toExt;
  int fromExt;
  int fromErr;
  int stop[2] = {-1, -1};  // written to end the reader thread

  std::mutex m;
  std::condition_variable cv;
  LineQueue out;  // guarded by m
  LineQueue err;  // guarded by m
  std::vector<OutFrame> skipped;
  std::thread reader;
  bool closed = false;

  void readLoop() {
    pollfd fds[3] = {{fromExt, POLLIN, 0}, {fromErr, POLLIN, 0}, {stop[0], POLLIN, 0}};
    LineQueue* queues[2] = {&out, &err};
    std::vector<char> buf(65536);
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[2].revents != 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(m);
        if (n > 0) {
          queues[i]->append(buf.data(), static_cast<std::size_t>(n));
        } else {
          queues[i]->end();
          fds[i].fd = -1;
          --open;
        }
        cv.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(m);
    if (!out.ended) out.end();
    if (!err.ended) err.end();
    cv.notify_all();
  }

  // Pops the next line of q, waiting until deadline.
  Result<std::string> next(LineQueue& q, Clock::time_point deadline, const char* what) {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_until(lock, deadline, [&] { return !q.lines.empty() || q.ended; })) {
      return Error{Format("timed out waiting for a line on the extension's %s", what),
                   ErrorCode::kTimedOut};
    }
    if (q.lines.empty()) {
      return Error{Format("the extension's %s has ended", what), ErrorCode::kEndOfInput};
    }
    std::string line = std::move(q.lines.front());
    q.lines.pop_front();
    return line;
  }
};

HostEnd::HostEnd(int toExtension, int fromExtension, int fromExtensionErr)
    : impl_(std::make_unique<Impl>()) {
  impl_->toExt = toExtension;
  impl_->fromExt = fromExtension;
  impl_->fromErr = fromExtensionErr;
  if (::pipe2(impl_->stop, O_CLOEXEC) != 0) impl_->stop[0] = impl_->stop[1] = -1;
  impl_->reader = std::thread([impl = impl_.get()] { impl->readLoop(); });
}

HostEnd::~HostEnd() {
  closeAll();
}

void HostEnd::closeAll() {
  Impl& im = *impl_;
  if (im.closed) return;
  im.closed = true;
  CloseInput();
  if (im.stop[1] >= 0) {
    char c = 0;
    (void)!::write(im.stop[1], &c, 1);
  }
  if (im.reader.joinable()) im.reader.join();
  for (int fd : {im.fromExt, im.fromErr, im.stop[0], im.stop[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

Status HostEnd::SendLine(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  return SendBytes(bytes);
}

Status HostEnd::SendBytes(std::string_view bytes) {
  return writeFully(impl_->toExt, bytes);
}

template <class HostRecord>
Status HostEnd::Send(const HostRecord& record) {
  return sendRecord(*this, extproto::ToFrame(record));
}

#define KIVEXT_TESTING_INSTANTIATE_SEND(P) template Status HostEnd::Send<P>(const P&);
EXTPROTO_FOR_EACH_HOST_RECORD(KIVEXT_TESTING_INSTANTIATE_SEND)
KIVEXT_TESTING_INSTANTIATE_SEND(InterceptRequest)
#undef KIVEXT_TESTING_INSTANTIATE_SEND

Status HostEnd::SendHelloAck(const HostInfo& info) {
  return Send(info);
}

Status HostEnd::SendCommand(const std::string& id, const std::string& name,
                            const std::string& args) {
  return sendRecord(*this, extproto::MakeFrame<extproto::CommandInvokedFromHost>(id, name, args));
}

Status HostEnd::SendToolCall(const std::string& id, const std::string& name, const RawJSON& args) {
  return sendRecord(*this, extproto::MakeFrame<extproto::ToolCallFromHost>(id, name, args));
}

Status HostEnd::SendEvent(const Event& e) {
  return Send(e);
}

Status HostEnd::SendIntercept(const InterceptRequest& r) {
  return Send(r);
}

Status HostEnd::SendPanelKey(const std::string& panelID, const std::string& key,
                             const std::string& text) {
  return sendRecord(*this, extproto::MakeFrame<extproto::PanelKeyFromHost>(panelID, key, text));
}

Status HostEnd::SendPanelClose(const std::string& panelID) {
  return sendRecord(*this, extproto::MakeFrame<extproto::PanelCloseFromHost>(panelID));
}

// The shutdown request has no record of its own: only its type is read.
Status HostEnd::SendShutdown() {
  return SendLine(R"({"type":"shutdown"})");
}

void HostEnd::CloseInput() {
  if (impl_->toExt >= 0) ::close(impl_->toExt);
  impl_->toExt = -1;
}

Result<OutFrame> HostEnd::ReadFrame(Timeout timeout) {
  Result<std::string> line = impl_->next(impl_->out, Clock::now() + timeout, "stdout");
  if (!line.ok()) return line.error();
  return toOutFrame(std::move(*line));
}

Result<OutFrame> HostEnd::ReadFrameOf(const std::string& type, const std::string& id,
                                      Timeout timeout) {
  auto matches = [&](const OutFrame& f) { return f.type == type && (id.empty() || f.id == id); };
  // A frame passed over by an earlier search is the first candidate: replies of concurrent
  // handlers come in any order, and one read past must not be lost to the next search.
  std::vector<OutFrame>& skipped = impl_->skipped;
  for (auto it = skipped.begin(); it != skipped.end(); ++it) {
    if (matches(*it)) {
      OutFrame f = std::move(*it);
      skipped.erase(it);
      return f;
    }
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    Result<std::string> line = impl_->next(impl_->out, deadline, "stdout");
    if (!line.ok()) {
      return Error{
          Format("no %s frame%s%s: %v", type, id.empty() ? "" : " with id ", id, line.error()),
          line.error().code};
    }
    OutFrame f = toOutFrame(std::move(*line));
    if (matches(f)) return f;
    skipped.push_back(std::move(f));
  }
}

Result<std::vector<OutFrame>> HostEnd::Handshake(const HostInfo& info, Timeout timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::vector<OutFrame> startup;
  for (;;) {
    Result<std::string> line = impl_->next(impl_->out, deadline, "stdout");
    if (!line.ok()) {
      return Error{Format("handshake: no ready frame: %v", line.error()), line.error().code};
    }
    startup.push_back(toOutFrame(std::move(*line)));
    if (startup.back().type == "ready") break;
  }
  if (Status st = SendHelloAck(info); !st.ok()) {
    return Error{Format("handshake: sending hello_ack: %v", st.error()), st.error().code};
  }
  return startup;
}

std::vector<OutFrame> HostEnd::Skipped() {
  return std::exchange(impl_->skipped, {});
}

std::vector<OutFrame> HostEnd::ReadAvailable(Timeout quiet) {
  std::vector<OutFrame> frames;
  for (;;) {
    Result<std::string> line = impl_->next(impl_->out, Clock::now() + quiet, "stdout");
    if (!line.ok()) return frames;
    frames.push_back(toOutFrame(std::move(*line)));
  }
}

Status HostEnd::ExpectNoFrame(Timeout within) {
  Result<std::string> line = impl_->next(impl_->out, Clock::now() + within, "stdout");
  if (!line.ok()) return {};  // nothing came: timed out, or the output has ended
  return Error{Format("expected no frame within %d ms, got: %s", within.count(), *line)};
}

Result<std::string> HostEnd::ReadDiagnostic(Timeout timeout) {
  return impl_->next(impl_->err, Clock::now() + timeout, "stderr");
}

}  // namespace kivext::testing
