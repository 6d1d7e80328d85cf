// Ends a read blocked on input when a stop descriptor becomes readable, without a poll before
// each read. Private to the runtime.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace kivext::detail {

// A thread of its own waits for stopFd; once it is readable, the thread sends a wake signal
// (the runtime's own, whose handler does nothing and does not restart calls) to the thread
// between Enter and Leave, if any, every millisecond until that thread has left, since a
// wake that lands just before the read begins does not end it. The lock around the reader's
// thread id keeps the signal from ever reaching a thread outside that stretch: one that has
// gone on to a handler's system calls never sees EINTR for it. Enter and Leave are for one
// thread at a time (the one holding the reading), which may change between reads.
class ReadWaker {
 public:
  // Nothing when the wake signal is taken (the program handles it) or the thread cannot
  // start: the caller then waits on both descriptors itself.
  static std::unique_ptr<ReadWaker> Start(int stopFd) noexcept;
  ~ReadWaker();
  ReadWaker(const ReadWaker&) = delete;
  ReadWaker& operator=(const ReadWaker&) = delete;

  // False once the stop has come; otherwise the calling thread's next blocking read may end
  // in EINTR, up to Leave.
  bool Enter() noexcept;
  // Ends that stretch; true when the stop has come. Any wake still on its way to the calling
  // thread is taken here, so none lands after it.
  bool Leave() noexcept;
  bool Stopped() const noexcept { return stopped_.load(); }

 private:
  ReadWaker(int stopFd, int quitRead, int quitWrite) noexcept;
  void watch() noexcept;
  // Sends the wake to the thread between Enter and Leave, if any; false once a reader has
  // left after the stop.
  bool wake() noexcept;

  const int stopFd_;
  const int quitRead_, quitWrite_;  // the destructor's word to the thread
  std::atomic<bool> stopped_{false};
  std::mutex mu_;      // guards reader_ and left_, and is held while a wake is sent
  pid_t reader_ = 0;   // the thread between Enter and Leave, 0 for none
  bool left_ = false;  // a reader has left after the stop: no more wakes are due
  std::thread thread_;
};

}  // namespace kivext::detail
