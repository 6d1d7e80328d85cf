// Writes the frames for the extension without ever blocking the bridge's reading: the frames
// of one step go out in one write when the pipe takes them whole at once, and the rest from a
// thread of its own, which waits for room. An extension whose handlers wait to write their
// replies stops reading, and a bridge blocked in a write would then never read those replies.
#pragma once

#include <sys/types.h>
#include <chrono>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge.hpp"

namespace kivext_mcp {

using kivext::mcp::FrameOut;

// The extension's end of the pipe as FrameSender writes to it; the tests stand in a pipe of
// their own for it.
class FramePipe {
 public:
  virtual ~FramePipe() = default;
  // As write(2) to a non-blocking descriptor: how many bytes went, or -1 with errno set
  // (EAGAIN: no room now).
  virtual ssize_t Write(const char* data, std::size_t size) = 0;
  // Waits up to ms for room; false when none came. (Called only by the writer thread.)
  virtual bool AwaitRoom(int ms) = 0;
};

class FrameSender {
 public:
  // fd: the extension's stdin, non-blocking; nothing else writes to it until Stop returns.
  // A write that finds no room for timeout fails.
  FrameSender(int fd, std::chrono::milliseconds timeout);
  // The same through pipe, which must outlive the sender.
  FrameSender(FramePipe& pipe, std::chrono::milliseconds timeout);
  ~FrameSender();
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;

  // Adds a frame to the ones Flush writes.
  void Push(FrameOut frame);
  // Writes the frames pushed since the last Flush: at once when nothing is waiting and the
  // pipe has room, else by the thread.
  void Flush();
  // Bytes pushed or queued and not written yet.
  std::size_t queuedBytes() const;
  // Readable when a write has failed (TakeFailures says which).
  int wakeFd() const noexcept { return wake_[0]; }
  // The frames that could not be written, with why, since the last call.
  std::vector<std::pair<std::string, std::string>> TakeFailures();
  // Whether a frame was cut off part-way, so that no frame can go any more.
  bool cut() const;
  // Writes what is queued (each write bounded by the timeout) and ends the thread.
  void Stop();

 private:
  // Frames joined, each with its line feed; ids the requests they carry. continued: the
  // bytes begin in the middle of a frame, whose start was written already.
  struct Chunk {
    std::string bytes;
    std::vector<std::string> ids;
    bool continued = false;
  };

  void run();
  // Writes all of bytes, waiting for room until the deadline; returns how many went out, and
  // the error when not all did.
  std::size_t writeAll(std::string_view bytes, std::string& error) const;
  // Records that chunk could not be written whole after written bytes (caller holds mu_).
  void failLocked(Chunk& chunk, std::size_t written, const std::string& error);
  void wake();

  std::unique_ptr<FramePipe> ownPipe_;  // the descriptor's, when given one
  FramePipe& pipe_;
  const std::chrono::milliseconds timeout_;
  Chunk pending_;  // the caller's, until Flush
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  std::vector<std::pair<std::string, std::string>> failures_;
  bool stopping_ = false;
  bool cut_ = false;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace kivext_mcp
