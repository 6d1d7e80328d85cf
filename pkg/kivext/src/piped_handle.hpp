// Test support: a handle whose three streams are pipes made by the test, which holds the other
// ends and reads what the handle wrote. Never used by the runtime.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <kivext/extension.hpp>

namespace kivext::detail {

class PipedHandle {
 public:
  explicit PipedHandle(std::string name = "todo-panel", std::string version = "0.3.0") {
    makePipe(in_);
    makePipe(out_);
    makePipe(err_);
    // The test reads what is there so far and must never block on an empty pipe.
    setNonBlocking(out_[0]);
    setNonBlocking(err_[0]);
    ext_ = New(std::move(name), std::move(version), Streams{in_[0], out_[1], err_[1]});
  }
  ~PipedHandle() {
    for (int* p : {in_, out_, err_}) {
      closeEnd(p[0]);
      closeEnd(p[1]);
    }
  }
  PipedHandle(const PipedHandle&) = delete;
  PipedHandle& operator=(const PipedHandle&) = delete;

  Extension& ext() { return *ext_; }
  std::shared_ptr<Extension> shared() { return ext_; }

  // Returns every byte written to the handle's output (or error stream) since the last call.
  std::string readOut() { return drain(out_[0]); }
  std::string readErr() { return drain(err_[0]); }

  int outReadEnd() const { return out_[0]; }
  // The handle's end of its output, for a seam that tells its writes from the others.
  int outWriteEnd() const { return out_[1]; }
  // Makes reading outReadEnd() block again, for a reader thread that waits for the end.
  void blockOutReads() { fcntl(out_[0], F_SETFL, fcntl(out_[0], F_GETFL) & ~O_NONBLOCK); }
  // Returns what send writes until its first line feed, read on a thread of its own so that
  // a frame longer than the pipe can be written.
  std::string readOneFrame(const std::function<void()>& send) {
    blockOutReads();
    std::string got;
    std::thread reader([&] {
      char buf[65536];
      while (got.empty() || got.back() != '\n') {
        const ssize_t n = read(out_[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        got.append(buf, static_cast<std::size_t>(n));
      }
    });
    send();
    reader.join();
    return got;
  }
  // Closes the handle's end of its output, so a reader sees the end once all is read.
  void closeOutWriteEnd() { closeEnd(out_[1]); }
  // Closes the reading ends, as a host that went away.
  void closeReaders() {
    closeEnd(out_[0]);
    closeEnd(err_[0]);
  }

 private:
  static void makePipe(int* fds) {
    if (pipe(fds) != 0) std::abort();
  }
  static void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
  static void closeEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  static std::string drain(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        all.append(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return all;  // empty for now (EAGAIN), the end, or a failure
      }
    }
  }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  std::shared_ptr<Extension> ext_;
};

}  // namespace kivext::detail
