#include "frame_sender.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kivext_mcp {
namespace {

// Frames queued together go out in one write of up to this many bytes.
constexpr std::size_t kWriteChunk = 1 << 20;

}  // namespace

FrameSender::FrameSender(kivext_host::HostSession& session) : session_(session) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

FrameSender::~FrameSender() {
  Stop();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void FrameSender::Push(FrameOut frame) {
  {
    std::lock_guard lock(mu_);
    queuedBytes_ += frame.line.size() + 1;
    queue_.push_back(std::move(frame));
  }
  cv_.notify_one();
}

std::size_t FrameSender::queuedBytes() const {
  std::lock_guard lock(mu_);
  return queuedBytes_;
}

std::vector<std::pair<std::string, std::string>> FrameSender::TakeFailures() {
  char buf[64];
  while (wake_[0] >= 0 && ::read(wake_[0], buf, sizeof buf) > 0) {
  }
  std::lock_guard lock(mu_);
  return std::exchange(failures_, {});
}

bool FrameSender::cut() const {
  std::lock_guard lock(mu_);
  return cut_;
}

void FrameSender::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FrameSender::run() {
  std::vector<std::string> ids;
  std::string chunk;
  for (;;) {
    ids.clear();
    chunk.clear();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      while (!queue_.empty() && (chunk.empty() || chunk.size() < kWriteChunk)) {
        FrameOut& f = queue_.front();
        if (!chunk.empty()) chunk += '\n';
        chunk += f.line;
        queuedBytes_ -= f.line.size() + 1;
        ids.push_back(std::move(f.id));
        queue_.pop_front();
      }
    }
    // SendLine adds the last line feed; the ones between frames are in the chunk.
    auto st = session_.SendLine(chunk);
    if (st) continue;
    std::lock_guard lock(mu_);
    for (auto& id : ids) failures_.emplace_back(std::move(id), st.error().message);
    if (session_.inputCut()) {
      cut_ = true;
      for (auto& f : queue_) {
        failures_.emplace_back(std::move(f.id),
                               "the extension's input is closed: " + st.error().message);
      }
      queue_.clear();
      queuedBytes_ = 0;
    }
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    }
  }
}

}  // namespace kivext_mcp
