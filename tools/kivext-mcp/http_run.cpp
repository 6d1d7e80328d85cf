/*
 * Runs one extension behind an HTTP server, with the server on its own thread and the extension's
 * pipes, quit signals and send failures on the calling one. A client's line goes from the server
 * into Inbox, from there through Sessions to its session's Bridge, and the resulting frames go to
 * FrameSender. The extension's events come back through OnEvent to the bridges, whose messages
 * gather in an outbox until Flush posts them to the server. Session numbers tie the two directions
 * together, as they prefix each bridge's frame ids. When the extension's queue is full, the loop
 * stops taking lines and the server holds requests back.
 */
#include "http_run.hpp"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "bridge.hpp"
#include "bridge_start.hpp"
#include "extproto/record_tables.hpp"
#include "frame_sender.hpp"
#include "host_session.hpp"
#include "http_server.hpp"
#include "http_setup.hpp"
#include "quit_signals.hpp"

namespace kivext_mcp {
namespace {

using namespace kivext::mcp;  // NOLINT(google-build-using-namespace)
using kivext_host::Clock;
using kivext_host::ExtEvent;
using std::chrono::milliseconds;

// How long clients get to take what is left once the bridge ends.
constexpr milliseconds kFinalFlush{1000};

// The server's messages for the extension's side: handed over under a lock, with an eventfd
// that wakes the extension's thread from its poll.
class Inbox final : public ExtensionLink {
 public:
  enum class Op { kOpen, kLine, kClose };
  struct Item {
    Op op = Op::kLine;
    std::uint64_t session = 0;
    std::string line;
  };

  // Non-blocking, because Take reads it on each unheld round of the loop, whether or not anything
  // was pushed.
  Inbox() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Inbox() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  bool ok() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }

  void Open(std::uint64_t session) override { push({Op::kOpen, session, {}}); }
  void Line(std::uint64_t session, std::string line) override {
    // Counted before the push: once the item is queued the other thread may subtract it, and the
    // unsigned total would wrap below zero.
    bytes_ += line.size();
    push({Op::kLine, session, std::move(line)});
  }
  void Close(std::uint64_t session) override { push({Op::kClose, session, {}}); }
  // Asked on the server's thread, which parks requests while this is true: too many bytes of lines
  // not yet applied, or too much queued towards the extension.
  bool Congested() const override { return bytes_ >= kMaxQueuedBytes || behind_; }

  // On the extension's thread.
  std::deque<Item> Take() {
    // The wake is cleared before the queue is emptied. In the other order, a push falling between
    // the two would have its wake erased and its item left waiting; this way the worst case is one
    // wake that finds nothing.
    std::uint64_t count = 0;
    (void)::read(fd_, &count, sizeof count);
    std::deque<Item> items;
    std::lock_guard lock(mu_);
    items.swap(items_);
    return items;
  }
  void Taken(std::size_t lineBytes) { bytes_ -= lineBytes; }
  void SetBehind(bool behind) { behind_ = behind; }

 private:
  void push(Item item) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      // Only the push that finds the queue empty needs to wake the reader, since Take removes all
      // items at once.
      wake = items_.empty();
      items_.push_back(std::move(item));
    }
    if (wake) {
      const std::uint64_t one = 1;
      (void)::write(fd_, &one, sizeof one);
    }
  }

  int fd_;
  std::mutex mu_;
  std::deque<Item> items_;
  // Changed from both threads outside mu_, hence atomic. Lines taken but not yet applied still
  // count.
  std::atomic<std::size_t> bytes_{0};
  std::atomic<bool> behind_{false};
};

// The extension's side: one bridge per session, all of them before the one extension. Every
// call is made on the extension's thread.
class Sessions final : public kivext_host::SessionListener {
 public:
  explicit Sessions(std::string prefix) : prefix_(std::move(prefix)) {}

  void Attach(ExtensionInfo info, FrameSender* sender, kivext_host::HostModel* model,
              HttpServer* server) {
    info_ = std::move(info);
    sender_ = sender;
    model_ = model;
    server_ = server;
  }
  // From now on nothing reaches the writer, the model or the server, which may be gone.
  void Release() {
    sender_ = nullptr;
    model_ = nullptr;
    server_ = nullptr;
  }
  // Each event's messages go to the server at once (while the bridge shuts down and nothing
  // else flushes them).
  void FlushEachEvent() { flushEach_ = true; }

  void Apply(Inbox::Item& item, Inbox& inbox) {
    switch (item.op) {
      case Inbox::Op::kOpen: {
        auto bridge = std::make_unique<Bridge>(info_);
        bridge->SetFrameIdPrefix(std::to_string(item.session) + ".");
        // A session opened after the extension ended learns of it at once, so its bridge does not
        // wait for answers that cannot come.
        if (!gone_.empty()) {
          Output ignored;
          bridge->OnExtensionGone(gone_, ignored);
        }
        bridges_[item.session] = std::move(bridge);
        return;
      }
      case Inbox::Op::kClose:
        bridges_.erase(item.session);
        return;
      case Inbox::Op::kLine: {
        // Given back before the session is looked up, so that lines for a session already closed
        // are counted off too.
        inbox.Taken(item.line.size());
        auto it = bridges_.find(item.session);
        if (it == bridges_.end()) return;
        Output out;
        it->second->OnClientLine(item.line, out);
        dispatch(item.session, out);
        return;
      }
    }
  }

  // The frame carrying request frameId could not be sent.
  void SendFailed(const std::string& frameId, const std::string& why) {
    const auto key = sessionOf(frameId);
    auto it = bridges_.find(key);
    if (it == bridges_.end()) return;
    Output out;
    it->second->OnSendFailed(frameId, why, out);
    dispatch(key, out);
  }

  // What the events have produced, to the server in one hand-over.
  void Flush() {
    if (outbox_.empty() || server_ == nullptr) return;
    server_->Deliver(std::move(outbox_));
    outbox_.clear();
  }
  const std::optional<std::string>& exit() const noexcept { return exit_; }

  void OnSent(std::string_view) override {}
  void OnEvent(const ExtEvent& ev, const kivext_host::Applied& applied) override {
    if (!applied.problem.empty()) Diagnostic(applied.problem);
    switch (ev.kind) {
      case ExtEvent::Kind::kDiagnostic:
        // Joined into one string first, so that the server thread's own stderr lines are less
        // likely to split it.
        std::cerr << prefix_ + ev.line + "\n" << std::flush;
        return;
      case ExtEvent::Kind::kFrame:
        if (ev.type == extproto::kTypeOf<extproto::NotifyFromExt>) {
          // Not tied to any request: every session hears it, each at its own level.
          for (auto& [key, bridge] : bridges_) {
            Output out;
            bridge->OnExtensionFrame(ev.type, ev.id, ev.line, out);
            dispatch(key, out);
          }
        } else if (auto it = bridges_.find(sessionOf(ev.id)); it != bridges_.end()) {
          Output out;
          it->second->OnExtensionFrame(ev.type, ev.id, ev.line, out);
          // The problem was printed at the top of this method; the bridge's diagnostics for the
          // same frame would repeat it.
          if (!applied.problem.empty()) out.diagnostics.clear();
          dispatch(it->first, out);
        }
        break;
      case ExtEvent::Kind::kOverlong:
        for (auto& [key, bridge] : bridges_) {
          // A dropped frame with an id concerns one session: "7.12" reaches only session 7.
          // Without an id its owner is unknown, so all sessions are told.
          if (!ev.id.empty() && sessionOf(ev.id) != key) continue;
          Output out;
          bridge->OnFrameDropped(ev.type, ev.id, ev.bytes, kivext_host::kMaxFrameBytes, out);
          dispatch(key, out);
        }
        break;
      case ExtEvent::Kind::kExited:
        exit_ = ev.error;
        gone_ = ev.error;
        // Posted ahead of the bridges' last messages, so the server already refuses new requests
        // with 503 when clients read them.
        if (server_ != nullptr) server_->ExtensionGone();
        for (auto& [key, bridge] : bridges_) {
          Output out;
          bridge->OnExtensionGone(ev.error, out);
          dispatch(key, out);
        }
        break;
      default:
        return;
    }
    if (flushEach_) Flush();
  }

 private:
  // The session a frame id ("7.12") belongs to; 0 for none.
  static std::uint64_t sessionOf(std::string_view frameId) {
    std::uint64_t key = 0;
    const auto dot = frameId.find('.');
    if (dot == std::string_view::npos) return 0;
    auto [p, ec] = std::from_chars(frameId.data(), frameId.data() + dot, key);
    // The digits must reach right up to the dot: "7.12" gives 7, while "7x.1", ".5" or a number
    // too large for 64 bits gives 0.
    return ec == std::errc() && p == frameId.data() + dot ? key : 0;
  }

  void dispatch(std::uint64_t key, Output& out) {
    for (auto& m : out.toClient) outbox_.emplace_back(key, std::move(m));
    const auto now = out.toExtension.empty() ? Clock::time_point{} : Clock::now();
    for (auto& f : out.toExtension) {
      // Noted before the push, which moves the frame away along with its id and name.
      if (model_ != nullptr) model_->NoteRequest(f.type, f.id, f.name, now);
      if (sender_ != nullptr) sender_->Push(std::move(f));
    }
    for (const auto& d : out.diagnostics) Diagnostic(d);
  }

  std::string prefix_;
  ExtensionInfo info_;
  // These three are null until Attach and again after Release. The listener is handed to
  // StartExtension before Attach, so their users check first.
  FrameSender* sender_ = nullptr;
  kivext_host::HostModel* model_ = nullptr;
  HttpServer* server_ = nullptr;
  std::unordered_map<std::uint64_t, std::unique_ptr<Bridge>> bridges_;
  std::vector<std::pair<std::uint64_t, std::string>> outbox_;
  std::optional<std::string> exit_;
  // Why the extension ended; empty while it runs.
  std::string gone_;
  bool flushEach_ = false;
};

}  // namespace

int RunHttpBridge(const BridgeOptions& options) {
  (void)::signal(SIGPIPE, SIG_IGN);
  const HttpOptions& http = options.httpOptions;
  HttpServerConfig config;
  config.endpoint.host = http.host;
  config.endpoint.port = http.port;
  config.endpoint.allowOrigins = http.allowOrigins;
  config.path = http.path;
  config.maxConnections = http.maxConnections;
  config.maxSessions = http.maxSessions;
  config.sessionIdle = http.sessionIdle;
  // Read before the extension is started, so a bad token file leaves no process to shut down.
  if (!http.tokenFile.empty()) {
    auto token = ReadTokenFile(http.tokenFile);
    if (!token) {
      Diagnostic(token.error().message);
      return 2;
    }
    config.token = std::move(*token);
  }
  RaiseDescriptorLimit();

  kivext_host::QuitSignals signals;
  Sessions sessions("[" + BaseName(options.command.front()) + "] ");
  auto session = StartExtension(options, sessions, signals);
  if (!session) return 1;
  // Declared before the server, which keeps a reference to it, and so destroyed after it.
  Inbox inbox;
  if (!inbox.ok()) {
    Diagnostic("cannot make an eventfd");
    session->Abandon();
    return 1;
  }
  auto server = HttpServer::Listen(std::move(config), inbox);
  if (!server) {
    Diagnostic(server.error().message);
    (void)session->Shutdown(milliseconds(300), milliseconds(300));
    return 1;
  }
  FrameSender sender(session->stdinFd(), options.timeout);
  sessions.Attach(DescribeExtension(session->model()), &sender, &session->model(), server->get());
  Diagnostic("listening on " + (*server)->Url());
  std::thread io([&] { (*server)->Run(); });

  int quitSignal = 0;
  std::optional<std::string> inputLost;
  bool held = false;
  std::vector<int> fds;
  for (;;) {
    // While held, lines stay in the inbox and keep counting towards Congested.
    if (!held) {
      for (auto& item : inbox.Take()) sessions.Apply(item, inbox);
    }
    sender.Flush();
    sessions.Flush();
    held = sender.queuedBytes() >= kMaxQueuedBytes;
    inbox.SetBehind(held);
    // Tested after both flushes, so what the last event produced is already on its way.
    if (sessions.exit() || quitSignal != 0 || inputLost) break;

    fds.clear();
    if (signals.fd() >= 0) fds.push_back(signals.fd());
    if (sender.wakeFd() >= 0) fds.push_back(sender.wakeFd());
    // Left out while held: its unread eventfd would stay readable and turn the wait into a busy
    // loop. The deadline below wakes the loop instead, to see whether the sender's queue has
    // drained.
    if (!held) fds.push_back(inbox.fd());
    auto ev = session->Next(held ? Clock::now() + kPausedCheck : Clock::time_point::max(), fds);
    if (!ev || ev->kind != ExtEvent::Kind::kInputReady) continue;
    // For kInputReady, status holds the ready descriptor. The inbox's needs no branch here, as the
    // next round takes its items.
    const int fd = ev->status;
    if (fd == signals.fd()) {
      quitSignal = signals.Take();
    } else if (fd == sender.wakeFd()) {
      for (const auto& [id, why] : sender.TakeFailures()) {
        // The request never went out, so the model drops it and its bridge is told, which lets the
        // client hear of the failure.
        session->model().Forget(id);
        sessions.SendFailed(id, why);
      }
      // After a partial frame, the extension would read whatever follows as its remainder, so the
      // pipe cannot be used further.
      if (sender.cut()) inputLost = "a frame to the extension was cut off part-way";
    }
  }

  // Each way out of the loop ends here, as io must be joined before it is destroyed. The last
  // messages are posted before Finish, so they are queued on connections before those close.
  // Release comes after the join because the session outlives the sender and the server, and may
  // still report events.
  auto finish = [&](int status) {
    sessions.Flush();
    (*server)->Finish(kFinalFlush);
    io.join();
    sessions.Release();
    (void)session->EndGroup();
    return status;
  };
  if (sessions.exit()) {
    Diagnostic("the extension " + *sessions.exit() + "; the bridge exits");
    sender.Stop();
    return finish(1);
  }
  if (inputLost) {
    Diagnostic(*inputLost + "; the bridge exits");
    (*server)->ExtensionGone();
    sender.Stop();
    // No orderly shutdown is tried here, since its message would follow the cut-off frame.
    session->Abandon();
    return finish(1);
  }
  Diagnostic("stopping on " + kivext_host::SignalName(quitSignal));
  (*server)->Stopping();
  sessions.FlushEachEvent();
  // Stopped before failures are collected, and before Shutdown speaks to the extension itself. The
  // server still runs, so answers arriving during the shutdown reach clients through
  // FlushEachEvent.
  sender.Stop();
  for (const auto& [id, why] : sender.TakeFailures()) {
    session->model().Forget(id);
    sessions.SendFailed(id, why);
  }
  sessions.Flush();
  const auto report = session->Shutdown(kShutdownWait, kShutdownWait);
  // Having to end the extension by signal is reported, but the exit status stays 0.
  if (report.signal != 0) {
    Diagnostic("the extension did not exit after \"shutdown\"; ended it with " +
               kivext_host::SignalName(report.signal));
  }
  return finish(0);
}

}  // namespace kivext_mcp
