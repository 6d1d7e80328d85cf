// Cuts the bytes of a file descriptor into lines.
#include "line_reader.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "extproto/line_splitter.hpp"
#include "sys_io.hpp"

namespace kivext::detail {
// A maximum of 0 becomes 1, which keeps the clamp's bounds in order and the buffer non-empty, so
// doubling can grow it. buf_ is sized from maxSize_, which must therefore be initialised first.
LineReader::LineReader(int fd, std::size_t startSize, std::size_t maxSize)
    : fd_(fd),
      maxSize_(std::max<std::size_t>(maxSize, 1)),
      buf_(std::clamp<std::size_t>(startSize, 1, maxSize_)) {}

Result<std::optional<std::string_view>> LineReader::Next() {
  if (failure_) return *failure_;
  for (;;) {
    char* data = buf_.data();
    if (skipping_) {
      // The rest of an over-long line: dropped up to its line feed, or to the end of input.
      auto* lf = static_cast<char*>(std::memchr(data + begin_, '\n', end_ - begin_));
      const std::size_t stop = lf != nullptr ? static_cast<std::size_t>(lf - data) : end_;
      skipped_ += stop - begin_;
      begin_ = scanned_ = lf != nullptr ? stop + 1 : end_;
      if (lf != nullptr || eof_ || readError_) {
        skipping_ = false;
        continue;
      }
      makeRoom();
      fill();
      continue;
    }
    if (auto* lf = static_cast<char*>(std::memchr(data + scanned_, '\n', end_ - scanned_))) {
      const std::size_t start = begin_;
      const std::size_t stop = static_cast<std::size_t>(lf - data);
      begin_ = scanned_ = stop + 1;
      return std::optional<std::string_view>(
          extproto::LineBeforeFeed(std::string_view(data + start, stop - start)));
    }
    scanned_ = end_;
    if (eof_ || readError_) {
      if (begin_ < end_) {
        const std::size_t start = begin_;
        begin_ = scanned_ = end_;
        return std::optional<std::string_view>(std::string_view(data + start, end_ - start));
      }
      if (!readError_) return std::optional<std::string_view>();
      failure_ = std::move(readError_);
      return *failure_;
    }
    makeRoom();
    if (failure_) return *failure_;
    if (skipping_) continue;
    fill();
  }
}

bool LineReader::HasLine() const noexcept {
  return std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_) != nullptr;
}

void LineReader::makeRoom() {
  if (begin_ == end_) begin_ = scanned_ = end_ = 0;
  if (end_ < buf_.size()) return;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
    return;
  }
  // One partial line fills the whole buffer. At the maximum it cannot end in a line feed
  // that fits, so stop here instead of reading (and holding) any more of it.
  if (buf_.size() >= maxSize_) {
    if (skipOverlong_) {
      skipping_ = true;
      return;
    }
    failure_ = Error{"line too long: longer than " + std::to_string(maxSize_ - 1) + " bytes",
                     ErrorCode::kTooLong};
    return;
  }
  buf_.resize(std::min(buf_.size() * 2, maxSize_));
}

bool LineReader::awaitInputOrStop() const noexcept {
  pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  while (::poll(p, 2, -1) < 0) {
    if (errno != EINTR) return true;  // the read then waits, or reports what is wrong
  }
  // The stop first: a client that goes on writing would otherwise never be stopped.
  return (p[1].revents & POLLIN) == 0;
}

void LineReader::EndWhenReadable(int stopFd) noexcept {
  stopFd_ = stopFd;
  waker_ = ReadWaker::Start(stopFd);
}

bool LineReader::readWoken(ssize_t& n) {
  if (!waker_->Enter()) return false;
  int err = 0;
  for (;;) {
    n = sysIo().read(fd_, buf_.data() + end_, buf_.size() - end_);
    err = n < 0 ? errno : 0;
    if (n >= 0 || err != EINTR || waker_->Stopped()) break;
  }
  if (waker_->Leave() && n < 0 && err == EINTR) return false;
  if (n < 0 && err != EINTR) {
    // Input set not to block: wait for it, or the stop, as without the waker.
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (!awaitInputOrStop()) return false;
      n = readSome(fd_, buf_.data() + end_, buf_.size() - end_);
      return true;
    }
    errno = err;
  }
  return true;
}

void LineReader::fill() {
  ssize_t n = 0;
  if (waker_) {
    if (!readWoken(n)) {
      eof_ = true;
      return;
    }
  } else {
    if (stopFd_ >= 0 && !awaitInputOrStop()) {
      eof_ = true;
      return;
    }
    n = readSome(fd_, buf_.data() + end_, buf_.size() - end_);
  }
  if (n > 0) {
    end_ += static_cast<std::size_t>(n);
  } else if (n == 0) {
    eof_ = true;
  } else {
    readError_ = systemError("read", errno);
  }
}

}  // namespace kivext::detail
