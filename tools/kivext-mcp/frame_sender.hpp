// Writes the frames for the extension on a thread of its own, so that the bridge goes on
// reading the extension's replies while a write waits for room in the pipe: an extension
// whose handlers wait to write their replies stops reading, and a bridge blocked in the write
// would then never read them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge.hpp"
#include "host_session.hpp"

namespace kivext_mcp {

class FrameSender {
 public:
  // Only this thread writes to the session's extension until Stop returns; the session's
  // reading side stays with the caller.
  explicit FrameSender(kivext_host::HostSession& session);
  ~FrameSender();
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;

  void Push(FrameOut frame);
  // Bytes queued and not written yet.
  std::size_t queuedBytes() const;
  // Readable when a write has failed (TakeFailures says which).
  int wakeFd() const noexcept { return wake_[0]; }
  // The frames that could not be written, with why, since the last call.
  std::vector<std::pair<std::string, std::string>> TakeFailures();
  // Whether a frame was cut off part-way, so that no frame can go any more.
  bool cut() const;
  // Writes what is queued (each write bounded by the session's timeout) and ends the thread.
  void Stop();

 private:
  void run();

  kivext_host::HostSession& session_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FrameOut> queue_;
  std::size_t queuedBytes_ = 0;
  std::vector<std::pair<std::string, std::string>> failures_;
  bool stopping_ = false;
  bool cut_ = false;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace kivext_mcp
