/*
 * Polls and reads a descriptor only while the queue is empty, letting the splitter's two callbacks
 * queue lines and over-long markers in order, so one read can serve many calls of Next.
 */
#include "script_source.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kivext_host {

ScriptSource::ScriptSource(int fd)
    : fd_(fd),
      lines_(
          [this](std::string_view line) {
            ready_.push_back({std::string(line), 0});
          },
          [this](std::size_t bytes) {
            ready_.push_back({{}, bytes});
          }) {}

ScriptSource::Got ScriptSource::Next(std::string& line, int interruptFd) {
  while (ready_.empty() && !ended_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {interruptFd, POLLIN, 0}};
    const int rc = ::poll(fds, interruptFd >= 0 ? 2 : 1, -1);
    if (rc < 0 && errno != EINTR) {
      ended_ = true;
      break;
    }
    if (rc <= 0) continue;
    // Looked at before the script's own data, so a signal wins when both are ready; lines already
    // queued are handed out without a poll.
    if (interruptFd >= 0 && fds[1].revents != 0) return Got::kInterrupted;
    char buf[65536];
    ssize_t n;
    do {
      n = ::read(fd_, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      lines_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    } else if (n == 0 || errno != EAGAIN) {
      lines_.Finish();
      ended_ = true;
    }
  }
  // The queue may still hold items when ended_ is set; they go out before kEnd.
  if (ready_.empty()) return Got::kEnd;
  Item item = std::move(ready_.front());
  ready_.pop_front();
  if (item.overlong != 0) {
    overlong_ = item.overlong;
    return Got::kOverlong;
  }
  line = std::move(item.line);
  return Got::kLine;
}

}  // namespace kivext_host
