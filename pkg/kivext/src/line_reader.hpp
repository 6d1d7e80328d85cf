// Cuts a file descriptor's bytes into lines for the reader loop. Private to the runtime.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <kivext/result.hpp>

#include "extproto/line_splitter.hpp"
#include "read_waker.hpp"

namespace kivext::detail {

inline constexpr std::size_t kLineBufferStart = 65536;
// The longest line and its line feed: a line must fit in the buffer with its line feed. This
// bounds what host input can make us hold in memory.
inline constexpr std::size_t kLineBufferMax = extproto::kMaxLineBytes + 1;

// Yields the lines of fd, read through the sysIo() seam: a line ends at a line feed (not part
// of the line), and one carriage return before it is dropped too; bytes after the last line
// feed are a last line at the end of input, also when the input ends in a read failure (the
// line first, the failure next). The buffer starts at startSize bytes and doubles up to
// maxSize; a line of maxSize bytes or more (before its line feed) is the over-long-line
// failure, found as soon as the full buffer holds no line feed. Once Next has returned the
// end of input or a failure, it returns the same again. Not thread-safe.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t startSize = kLineBufferStart,
                      std::size_t maxSize = kLineBufferMax);

  // From now on a line of maxSize bytes or more is skipped, up to and with its line feed,
  // instead of being the failure: Next goes on with the line after it, and TakeSkipped says
  // how long the lines skipped since the last call were.
  void SkipOverlongLines() noexcept { skipOverlong_ = true; }
  std::size_t TakeSkipped() noexcept { return std::exchange(skipped_, 0); }

  // From now on stopFd readable is the end of input: the lines already read are still
  // returned, a read waiting for input ends, and no read begins once the stop has been seen
  // (a thread of the reader's own watches stopFd and wakes the read, see ReadWaker; where it
  // cannot, each read first waits in poll for fd or stopFd). Only MCP mode asks for it.
  void EndWhenReadable(int stopFd) noexcept;

  // Returns the next line, std::nullopt at the end of input, or the failure. The view stays
  // valid until the next call.
  Result<std::optional<std::string_view>> Next();

  // True when the bytes read so far hold a whole line, so that Next returns it without
  // reading.
  bool HasLine() const noexcept;

  // Returns the buffer's current size in bytes; for tests.
  std::size_t BufferSize() const noexcept { return buf_.size(); }

 private:
  // Frees room at the end of the buffer for the next read: starts over when nothing is
  // pending, moves the pending bytes to the front, or grows. Sets failure_ when the buffer
  // is full and at its maximum.
  void makeRoom();
  // Reads once into the free end of the buffer, waiting for input (EINTR and EAGAIN).
  void fill();

  // False when stopFd_ became readable before fd_ had input.
  bool awaitInputOrStop() const noexcept;
  // One read that the waker may end; false when the stop ended it or came before it.
  bool readWoken(ssize_t& n);

  int fd_;
  int stopFd_ = -1;
  std::unique_ptr<ReadWaker> waker_;  // with stopFd_, when a thread can watch it
  std::size_t maxSize_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;    // start of the unread bytes
  std::size_t scanned_ = 0;  // [begin_, scanned_) is known to hold no line feed
  std::size_t end_ = 0;      // end of the bytes read so far
  bool eof_ = false;
  std::optional<Error> readError_;  // held back until the last line is out
  std::optional<Error> failure_;    // returned from then on
  bool skipOverlong_ = false;
  bool skipping_ = false;    // inside an over-long line, dropping its bytes
  std::size_t skipped_ = 0;  // bytes of over-long lines dropped, see TakeSkipped
};

}  // namespace kivext::detail
