// The reading of host lines on pool threads and on Run's thread, and Run's watch over it.
#include "reader_loop.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "abort_catch.hpp"
#include "end_signals.hpp"
#include "extension_impl.hpp"
#include "frame_dispatch.hpp"
#include "held_reply_writer.hpp"
#include "line_reader.hpp"
#include "mcp_http_serve.hpp"
#include "mcp_mode.hpp"
#include "request_states.hpp"
#include "resource_dispatch.hpp"
#include "task_pool.hpp"

namespace kivext::detail {
namespace {

using Clock = std::chrono::steady_clock;
using Task = std::function<void()>;

// Who reads the next host line.
enum class Reading {
  kHeld,     // one thread reads, or is about to
  kGivenUp,  // the thread that read the last line runs its task; the first one free reads on
  kEnded,    // shutdown, the end of input or a read failure has been read
};

// How long a handler may keep the reading given up before Run's thread takes it over. Short,
// so that a blocked handler holds up later frames only briefly; long enough that a quick
// handler, the usual case, is done first and keeps its thread reading.
constexpr std::chrono::microseconds kLongHandler{100};

// The longest client line in MCP mode and its line feed, as kivext-mcp reads them: a call
// longer than a host frame may be is then answered (the mapping refuses to pass it on), and a
// longer line is skipped with an error, rather than ending the run.
constexpr std::size_t kMcpLineBufferMax = (std::size_t{64} << 20) + 1;
// Serving HTTP, each line also carries its session's key and a space before the message.
constexpr std::size_t kSessionKeyMax = 21;

// How often Run's thread looks at the reading while it is held, and how many such looks in a
// row find nothing to do before it sleeps until the reading is given up (10 ms), so that an
// idle extension does not wake up every tick.
constexpr std::chrono::microseconds kWatchTick{100};
constexpr int kQuietTicksBeforeSleep = 100;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct ReaderState {
  ReaderState(std::shared_ptr<Extension> s, ExtensionImpl& m)
      : self(std::move(s)),
        impl(m),
        reader(m.mcpHttp ? m.mcpHttp->RuntimeInput() : m.in, kLineBufferStart,
               m.mcp ? kMcpLineBufferMax + (m.mcpHttp ? kSessionKeyMax : 0) : kLineBufferMax),
        heldWriter(self) {
    if (m.mcp) {
      reader.SkipOverlongLines();
      // An MCP client on stdio ends its server by SIGTERM after closing stdin: in this mode
      // that signal, and SIGINT, end the reading as the end of input does.
      reader.EndWhenReadable(endSignalsFd());
    }
  }

  const std::shared_ptr<Extension> self;
  ExtensionImpl& impl;                         // lives as long as self
  LineReader reader;                           // only for the thread holding the reading
  std::optional<std::string_view> handedLine;  // read but not dispatched, handed on with it
  // In MCP mode, also only for the thread holding the reading: what the client's lines made
  // and is not yet dispatched, and the one being dispatched (its line, or its call's record,
  // which the dispatch takes).
  std::deque<HostInput> hostInputs;
  HostInput hostInput;
  HeldReplyWriter heldWriter;  // only for Run's thread, in the watch
  std::atomic<Reading> reading{Reading::kHeld};
  std::atomic<std::uint64_t> givenUp{0};   // how often the reading was given up so far
  std::atomic<std::int64_t> givenUpAt{0};  // when it was last given up, in ns
  std::atomic<bool> watcherAsleep{false};  // Run's thread sleeps until woken
  std::mutex mu;                           // with wake and woken: Run's thread's waits
  std::condition_variable wake;
  bool woken = false;
  Status result;  // written before kEnded is stored, read only after it is seen

  // True while the requests in flight hold as much as the bounds allow: then no more host
  // lines are read until some finish, and the host's writes wait on the full pipe.
  bool full() const { return impl.inFlight.Full(); }

  // True when the next line to dispatch is here without a read.
  bool hasLine() const { return !hostInputs.empty() || reader.HasLine(); }

  // Returns the next line to dispatch, or ends the loop and returns nothing.
  std::optional<std::string_view> nextLine() {
    if (handedLine) return std::exchange(handedLine, std::nullopt);
    if (impl.mcp) return nextMcpLine();
    return readLine();
  }

  // MCP mode: the host frames the client's lines make, in order. What the client is answered
  // by the mapping alone (a list, a ping, an error) is written here, as the host protocol's
  // no-handler replies are written by the thread that reads.
  std::optional<std::string_view> nextMcpLine() {
    while (hostInputs.empty()) {
      const std::optional<std::string_view> line = readLine();
      if (const std::size_t skipped = reader.TakeSkipped(); skipped > 0) {
        (void)impl.output.Direct(mcp::ErrorResponse("null", mcp::kInvalidRequest,
                                                    "a message of " + std::to_string(skipped) +
                                                        " bytes is longer than the limit of " +
                                                        std::to_string(kMcpLineBufferMax - 1) +
                                                        " bytes; skipped") +
                                 "\n");
      }
      if (!line) return std::nullopt;
      std::string toClient;
      if (auto abort = catchAbort([&] { impl.mcp->OnClientLine(*line, hostInputs, toClient); })) {
        end(Error{"reading client messages: " + *abort});
        return std::nullopt;
      }
      if (!toClient.empty()) (void)impl.output.Direct(toClient);
    }
    hostInput = std::move(hostInputs.front());
    hostInputs.pop_front();
    return std::string_view(hostInput.line);
  }

  std::optional<std::string_view> readLine() {
    std::optional<Result<std::optional<std::string_view>>> read;
    if (auto abort = catchAbort([&] { read.emplace(reader.Next()); })) {
      // Growing the buffer ran out of memory.
      end(Error{"reading host frames: " + *abort});
      return std::nullopt;
    }
    Result<std::optional<std::string_view>>& next = *read;
    if (!next.ok()) {
      end(next.error());
      return std::nullopt;
    }
    if (!next->has_value()) end({});
    return *next;
  }

  // Dispatches one line; true when the loop goes on, with the line's task, if any, in
  // `task`. Only running out of memory throws here (as in nextLine), and the reading would
  // then be held by nobody: that ends the loop as a failure instead.
  bool dispatch(std::string_view line, Task& task) {
    Dispatched d;
    if (auto abort = catchAbort([&] {
          if (hostInput.read) {
            extproto::ResourceReadFromHost read = std::move(*hostInput.read);
            hostInput.read.reset();
            d = dispatchResourceRead(self, std::move(read));
            return;
          }
          if (!hostInput.call) {
            d = dispatchLine(self, line);
            return;
          }
          extproto::ToolCallFromHost call = std::move(*hostInput.call);
          hostInput.call.reset();
          d = dispatchToolCall(self, std::move(call));
        })) {
      end(Error{"reading host frames: " + *abort});
      return false;
    }
    task = std::move(d.task);
    if (d.next == Dispatched::Next::kRead) return true;
    end({});
    return false;
  }

  void end(Status st) {
    // Nothing is read any more, so the replies held, whichever thread held them and whether
    // or not the held replies' writer is on its way to them, are written here: they are out
    // before Run returns, and none is held from now on. Left to that writer, they could be
    // lost: RunAndExit takes the write lock for good once no request is in flight, and the
    // writer, asked for but not yet at the lock, would then never write them.
    //
    // Only when some are held or being written, though: another thread may hold the write
    // lock for a frame the host is not reading, and an end that waited for it here would
    // never return, nor give anything up. A reply being held just now, unseen here, is
    // written by its own thread, which finds the hold gone (the handshake the watch relies
    // on too). Replies held behind such a stalled frame still wait for it here.
    // In MCP mode the end of reading is the client's going away: what waits for its answer
    // stops waiting, and every handler sees its request cancelled.
    if (impl.requestStates) impl.requestStates->EndAll("the client has gone");
    const bool held = impl.output.TakeHoldAway();
    if (held || impl.output.HeldRepliesUnwritten()) impl.output.WriteHeld();
    result = std::move(st);
    reading.store(Reading::kEnded);
    std::lock_guard lock(mu);
    woken = true;
    wake.notify_one();
  }

  // Lets the first free thread read on while this one runs a task.
  void giveUp() {
    givenUp.fetch_add(1);
    givenUpAt.store(nowNs());
    reading.store(Reading::kGivenUp);
    // Sequentially consistent with the watcher's store of watcherAsleep and its look at
    // `reading`: either it sees this give-up, or this sees it asleep and wakes it.
    if (!watcherAsleep.load()) return;
    std::lock_guard lock(mu);
    woken = true;
    wake.notify_one();
  }

  // Takes the reading back after a task; false when another thread reads now or it ended.
  bool takeBack() {
    Reading expected = Reading::kGivenUp;
    return reading.compare_exchange_strong(expected, Reading::kHeld);
  }

  // Waits on Run's thread until the requests in flight leave room for another.
  void awaitRoom() {
    while (!impl.inFlight.WaitForRoom(kRetryStartPause)) impl.pool->RetryStart();
  }
};

void readOnPool(const std::shared_ptr<ReaderState>& s);

// Reads on Run's thread, with tasks on the pool. Returns true when the reading has gone to an
// idle pool thread, with the line just read still to dispatch, and false when the loop ended.
bool readOnRunThread(const std::shared_ptr<ReaderState>& s) {
  Task reader = [s] { readOnPool(s); };
  for (;;) {
    s->awaitRoom();
    const std::optional<std::string_view> line = s->nextLine();
    if (!line) return false;
    s->handedLine = line;
    if (s->impl.pool->TrySubmitToIdle(reader)) return true;
    s->handedLine.reset();
    Task task;
    const bool more = s->dispatch(*line, task);
    if (task) s->impl.pool->Submit(std::move(task));
    if (!more) return false;
  }
}

// Reads on a pool thread that holds the reading, running each line's task here after giving
// the reading up, until another thread has taken it over or the loop ends. When the requests
// in flight fill the bounds, the reading goes to Run's thread, which waits for room: a pool
// thread waiting there could be the one the queued requests need.
void readOnPool(const std::shared_ptr<ReaderState>& s) {
  FrameOutput& output = s->impl.output;
  for (;;) {
    Task task;
    bool more = true;
    do {
      if (!s->handedLine && s->full()) {
        s->giveUp();
        output.Release();
        return;
      }
      if (!s->handedLine && !s->hasLine() && output.OnHoldForThisThread()) {
        // About to wait for input: the replies held go out first, the reading given up.
        s->giveUp();
        output.Release();
        if (!s->takeBack()) return;
      }
      const std::optional<std::string_view> line = s->nextLine();
      if (!line) return;
      more = s->dispatch(*line, task);
    } while (more && !task);
    if (!more) {
      if (task) s->impl.pool->Submit(std::move(task));
      return;
    }
    // While whole lines wait, this task's reply waits to go out with theirs; the task after
    // which none waits writes them all, its own reply among them, in one write.
    const bool linesWait = s->hasLine();
    if (linesWait) output.Hold();
    s->giveUp();
    runGuarded(task);
    if (!linesWait) output.Release();
    // Taken over meanwhile, by the watch or by a thread whose task ended while this one ran:
    // a reply held for this thread (its own, made after the hold was left standing) goes
    // out now, since nothing else would write it.
    if (!s->takeBack()) {
      output.Release();
      return;
    }
  }
}

// Watches the reading while a pool thread has it. Returns true once Run's thread has taken it
// over, false when the loop has ended.
bool watch(const std::shared_ptr<ReaderState>& me) {
  ReaderState& s = *me;
  int quietTicks = 0;
  std::uint64_t lastCount = s.givenUp.load();
  std::unique_lock lock(s.mu);
  for (;;) {
    const std::uint64_t count = s.givenUp.load();
    const Reading r = s.reading.load();
    if (r == Reading::kEnded) return false;
    // A reader on hold that stays in one handler (an event's, run where it reads, or the
    // task after the replies held) writes nothing meanwhile: what it holds goes out through
    // the held replies' writer once it has waited long enough.
    if (s.impl.output.HeldOlderThan(FrameOutput::kMaxHoldTime)) s.heldWriter.WriteSoon();
    Clock::duration pause = kWatchTick;
    if (r == Reading::kGivenUp) {
      // Stamp and count go together only when the count is the same after the stamp.
      const std::int64_t since = nowNs() - s.givenUpAt.load();
      if (s.givenUp.load() == count) {
        const auto left = kLongHandler - std::chrono::nanoseconds(since);
        if (left <= left.zero()) {
          Reading expected = Reading::kGivenUp;
          if (s.reading.compare_exchange_strong(expected, Reading::kHeld)) {
            // The thread the output was on hold for runs a long handler.
            if (s.impl.output.TakeHoldAway()) s.heldWriter.WriteSoon();
            return true;
          }
          if (expected == Reading::kEnded) return false;
          continue;  // taken back meanwhile
        }
        pause = left;
      }
      quietTicks = 0;
    } else if (count != lastCount) {
      quietTicks = 0;
    } else if (++quietTicks >= kQuietTicksBeforeSleep &&
               !s.impl.output.HeldOlderThan(Clock::duration::zero())) {
      // Never asleep over replies held (their writer may not have started yet).
      s.watcherAsleep.store(true);
      if (s.reading.load() == Reading::kHeld && s.givenUp.load() == count) {
        s.wake.wait(lock, [&] { return s.woken; });
      }
      s.watcherAsleep.store(false);
      s.woken = false;
      quietTicks = 0;
      continue;
    }
    lastCount = count;
    s.wake.wait_for(lock, pause, [&] { return s.woken; });
    s.woken = false;
  }
}

}  // namespace

Status runReaderLoop(const std::shared_ptr<Extension>& self) {
  auto s = std::make_shared<ReaderState>(self, implOf(*self));
  while (readOnRunThread(s) && watch(s)) {
  }
  return std::move(s->result);
}

}  // namespace kivext::detail
