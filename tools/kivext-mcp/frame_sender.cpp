/*
 * Sends frames to the extension without blocking the caller. Push gathers frames in a chunk that
 * belongs to the caller, and Flush tries to write it directly; what does not fit goes to a queue
 * that a writer thread empties. The mutex guards the queue, the flags and the failures, but is not
 * held during writes to the pipe. Failed request ids are collected for TakeFailures, and a byte in
 * the wake pipe tells the caller's poll loop about them.
 */
#include "frame_sender.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace kivext_mcp {
namespace {

using Clock = std::chrono::steady_clock;

class FdPipe final : public FramePipe {
 public:
  explicit FdPipe(int fd) : fd_(fd) {}
  ssize_t Write(const char* data, std::size_t size) override { return ::write(fd_, data, size); }
  bool AwaitRoom(int ms) override {
    pollfd p{fd_, POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    // An error or a hang-up counts as room: the next write says what it is.
    return rc != 0;
  }

 private:
  int fd_;
};

}  // namespace

FrameSender::FrameSender(int fd, std::chrono::milliseconds timeout)
    : ownPipe_(std::make_unique<FdPipe>(fd)), pipe_(*ownPipe_), timeout_(timeout) {
  // Without a wake pipe the sender still works: wakeFd gives -1, wake does nothing, and failures
  // can still be fetched with TakeFailures.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

FrameSender::FrameSender(FramePipe& pipe, std::chrono::milliseconds timeout)
    : pipe_(pipe), timeout_(timeout) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

// The thread may write to the wake pipe until it is joined, so Stop has to come before the closes.
FrameSender::~FrameSender() {
  Stop();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

// Takes no lock, since the writer thread never touches pending_; Push and Flush therefore belong
// on one thread.
void FrameSender::Push(FrameOut frame) {
  pending_.bytes += frame.line;
  pending_.bytes += '\n';
  pending_.ids.push_back(std::move(frame.id));
}

void FrameSender::Flush() {
  if (pending_.bytes.empty()) return;
  Chunk chunk = std::exchange(pending_, Chunk{});
  {
    std::lock_guard lock(mu_);
    // After a cut nothing may reach the pipe, so the frames fail here with 0 bytes written.
    if (cut_) {
      failLocked(chunk, 0, "the extension's input is closed: an earlier frame was cut off");
      wake();
      return;
    }
    // Behind frames that are waiting, these wait too, so that the order holds.
    if (writing_ || !queue_.empty()) {
      queuedBytes_ += chunk.bytes.size();
      queue_.push_back(std::move(chunk));
      cv_.notify_one();
      return;
    }
  }
  // Nothing is waiting and the thread writes only what is queued, so this write is alone.
  ssize_t n;
  // Done outside the lock, so the thread can't be held up by it. Only Flush adds to the queue, so
  // the thread stays idle meanwhile.
  do {
    n = pipe_.Write(chunk.bytes.data(), chunk.bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(chunk.bytes.size())) return;
  std::lock_guard lock(mu_);
  if (n < 0 && errno != EAGAIN) {
    failLocked(chunk, 0, "write to extension: " + std::generic_category().message(errno));
    wake();
    return;
  }
  if (n > 0) {
    // Of a 101-byte chunk of which 10 bytes went, the other 91 are queued and marked continued. On
    // EAGAIN n is -1 and the chunk is queued whole, unmarked.
    chunk.bytes.erase(0, static_cast<std::size_t>(n));
    chunk.continued = true;
  }
  queuedBytes_ += chunk.bytes.size();
  queue_.push_back(std::move(chunk));
  cv_.notify_one();
}

std::size_t FrameSender::queuedBytes() const {
  std::lock_guard lock(mu_);
  return queuedBytes_ + pending_.bytes.size();
}

std::vector<std::pair<std::string, std::string>> FrameSender::TakeFailures() {
  char buf[64];
  // Emptied before the failures are taken: one recorded in between leaves its byte behind and at
  // worst causes a wake-up with nothing to fetch. The other order could swallow the byte of a
  // failure not yet taken.
  while (wake_[0] >= 0 && ::read(wake_[0], buf, sizeof buf) > 0) {
  }
  std::lock_guard lock(mu_);
  return std::exchange(failures_, {});
}

bool FrameSender::cut() const {
  std::lock_guard lock(mu_);
  return cut_;
}

// The thread leaves only once the queue is empty, so what is queued is still tried. A second call
// finds the thread joined already, as when the destructor follows an explicit Stop.
void FrameSender::Stop() {
  Flush();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::size_t FrameSender::writeAll(std::string_view bytes, std::string& error) const {
  const auto deadline = Clock::now() + timeout_;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = pipe_.Write(bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of counting as expired; the
      // cap keeps long timeouts within the int that poll takes.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !pipe_.AwaitRoom(static_cast<int>(std::min<long long>(left, INT_MAX)))) {
        error = "write to extension: it is not reading its input";
        return written;
      }
      continue;
    }
    // A write that returns 0 sets no errno, so EIO stands in for it.
    error = "write to extension: " + std::generic_category().message(n < 0 ? errno : EIO);
    return written;
  }
  return written;
}

void FrameSender::failLocked(Chunk& chunk, std::size_t written, const std::string& error) {
  for (auto& id : chunk.ids) failures_.emplace_back(std::move(id), error);
  // Half a frame in the pipe would be glued to whatever came next.
  if (written > 0 || chunk.continued) {
    // If nothing of the chunk ever went out, the pipe still ends at a frame boundary: cut_ stays
    // false and later chunks are tried.
    cut_ = true;
    for (auto& queued : queue_) {
      for (auto& id : queued.ids) {
        failures_.emplace_back(std::move(id),
                               "the extension's input is closed: an earlier frame was cut off");
      }
    }
    queue_.clear();
    queuedBytes_ = 0;
  }
}

void FrameSender::wake() {
  if (wake_[1] < 0) return;
  const char byte = 1;
  // The descriptor doesn't block; if the pipe is full, the byte is lost without harm, because the
  // reading end is readable already.
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
}

void FrameSender::run() {
  for (;;) {
    Chunk chunk;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      chunk = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= chunk.bytes.size();
      // Set under the same lock as the pop, so that Flush can't find the queue empty and write
      // into the middle of this chunk.
      writing_ = true;
    }
    std::string error;
    const std::size_t written = writeAll(chunk.bytes, error);
    std::lock_guard lock(mu_);
    writing_ = false;
    if (written == chunk.bytes.size()) continue;
    failLocked(chunk, written, error);
    wake();
  }
}

}  // namespace kivext_mcp
