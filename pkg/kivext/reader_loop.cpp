// The reading of host lines on pool threads and on Run's thread, and Run's watch over it.
#include "reader_loop.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "abort_catch.hpp"
#include "extension_impl.hpp"
#include "frame_dispatch.hpp"
#include "line_reader.hpp"
#include "task_pool.hpp"

namespace kivext::detail {
namespace {

// Who reads the next host line.
enum class Reading {
  kHeld,     // one thread reads, or is about to
  kGivenUp,  // the thread that read the last line runs its task; the first one free reads on
  kEnded,    // shutdown, the end of input or a read failure has been read
};

// How often Run's thread looks at a reading given up. A handler still running after one to
// two ticks has the reading taken over; short enough that a blocked handler holds up later
// frames only briefly, long enough that the watch costs little while requests come.
constexpr std::chrono::microseconds kWatchTick{100};

// Ticks with no reading given up, after which Run's thread sleeps until one is (10 ms), so an
// idle extension does not wake up every tick.
constexpr int kQuietTicksBeforeSleep = 100;

struct ReaderState {
  ReaderState(std::shared_ptr<Extension> s, int fd)
      : self(std::move(s)), pool(*implOf(*self).pool), reader(fd) {}

  const std::shared_ptr<Extension> self;
  TaskPool& pool;
  LineReader reader;                           // only for the thread holding the reading
  std::optional<std::string_view> handedLine;  // read but not dispatched, handed on with it
  std::atomic<Reading> reading{Reading::kHeld};
  std::atomic<std::uint64_t> givenUp{0};   // how often the reading was given up so far
  std::atomic<bool> watcherAsleep{false};  // Run's thread sleeps until woken
  std::mutex mu;                           // with wake and woken: Run's thread's waits
  std::condition_variable wake;
  bool woken = false;
  Status result;  // written before kEnded is stored, read only after it is seen

  // Returns the next line to dispatch, or ends the loop and returns nothing.
  std::optional<std::string_view> nextLine() {
    if (handedLine) return std::exchange(handedLine, std::nullopt);
    std::optional<Result<std::optional<std::string_view>>> read;
    try {
      read.emplace(reader.Next());
    } catch (const std::exception& e) {  // growing the buffer ran out of memory
      end(Error{std::string("reading host frames: ") + e.what()});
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
  bool dispatch(std::string_view line, std::function<void()>& task) {
    Dispatched d;
    if (auto abort = catchAbort([&] { d = dispatchLine(self, line); })) {
      end(Error{"reading host frames: " + *abort});
      return false;
    }
    task = std::move(d.task);
    if (d.next == Dispatched::Next::kRead) return true;
    end({});
    return false;
  }

  void end(Status st) {
    result = std::move(st);
    reading.store(Reading::kEnded);
    std::lock_guard lock(mu);
    woken = true;
    wake.notify_one();
  }

  // Lets the first free thread read on while this one runs a task.
  void giveUp() {
    givenUp.fetch_add(1);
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
};

bool readOnRunThread(const std::shared_ptr<ReaderState>& s);
void readOnPool(const std::shared_ptr<ReaderState>& s);
bool watch(ReaderState& s);

// Reads on Run's thread, with tasks on the pool. Returns true when the reading has gone to an
// idle pool thread, with the line just read still to dispatch, and false when the loop ended.
bool readOnRunThread(const std::shared_ptr<ReaderState>& s) {
  std::function<void()> reader = [s] { readOnPool(s); };
  for (;;) {
    const std::optional<std::string_view> line = s->nextLine();
    if (!line) return false;
    s->handedLine = line;
    if (s->pool.TrySubmitToIdle(reader)) return true;
    s->handedLine.reset();
    std::function<void()> task;
    const bool more = s->dispatch(*line, task);
    if (task) s->pool.Submit(std::move(task));
    if (!more) return false;
  }
}

// Reads on a pool thread that holds the reading, running each line's task here after giving
// the reading up, until another thread has taken it over or the loop ends.
void readOnPool(const std::shared_ptr<ReaderState>& s) {
  for (;;) {
    std::function<void()> task;
    bool more = true;
    do {
      const std::optional<std::string_view> line = s->nextLine();
      if (!line) return;
      more = s->dispatch(*line, task);
    } while (more && !task);
    if (!more) {
      // The line that ended the loop made no task; a task needs a thread all the same.
      if (task) s->pool.Submit(std::move(task));
      return;
    }
    s->giveUp();
    runGuarded(task);
    if (!s->takeBack()) return;
  }
}
// Watches the reading while a pool thread has it. Returns true once Run's thread has taken it
// over, false when the loop has ended.
bool watch(ReaderState& s) {
  std::uint64_t lastCount = s.givenUp.load();
  bool givenUpLastTick = false;
  int quietTicks = 0;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (quietTicks < kQuietTicksBeforeSleep) {
      s.wake.wait_for(lock, kWatchTick, [&] { return s.woken; });
    } else {
      s.watcherAsleep.store(true);
      if (s.reading.load() == Reading::kHeld && s.givenUp.load() == lastCount) {
        s.wake.wait(lock, [&] { return s.woken; });
      }
      s.watcherAsleep.store(false);
      quietTicks = 0;
    }
    s.woken = false;
    const Reading r = s.reading.load();
    if (r == Reading::kEnded) return false;
    const std::uint64_t count = s.givenUp.load();
    // Given up at the last tick already, and not taken back since: the task runs long.
    if (r == Reading::kGivenUp && givenUpLastTick && count == lastCount) {
      Reading expected = Reading::kGivenUp;
      if (s.reading.compare_exchange_strong(expected, Reading::kHeld)) return true;
      if (expected == Reading::kEnded) return false;
    }
    givenUpLastTick = r == Reading::kGivenUp;
    quietTicks = count == lastCount && r == Reading::kHeld ? quietTicks + 1 : 0;
    lastCount = count;
  }
}

}  // namespace

Status runReaderLoop(const std::shared_ptr<Extension>& self) {
  auto s = std::make_shared<ReaderState>(self, implOf(*self).in);
  while (readOnRunThread(s) && watch(*s)) {
  }
  return std::move(s->result);
}

}  // namespace kivext::detail
