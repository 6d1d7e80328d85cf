// Frames written whole and in order, replies gathered while the reader has more lines.
#include "frame_output.hpp"

namespace kivext::detail {

Status FrameOutput::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  return writeLocked(line);
}

void FrameOutput::WriteReply(std::string_view line) {
  std::lock_guard lock(mu_);
  // Alone it would fill the buffer, so it goes out now, with what waits.
  if (holder_ != std::this_thread::get_id() || line.size() >= kMaxHeldBytes) {
    (void)writeLocked(line);
    return;
  }
  const Clock::time_point now = Clock::now();
  if (held_.size() + line.size() > kMaxHeldBytes) (void)writeHeldLocked();
  if (held_.empty()) heldSince_ = now;
  held_.append(line);
  if (held_.size() >= kMaxHeldBytes || now - heldSince_ >= maxHoldTime_) (void)writeHeldLocked();
}

void FrameOutput::Hold() {
  std::lock_guard lock(mu_);
  holder_ = std::this_thread::get_id();
}

void FrameOutput::Release() {
  std::lock_guard lock(mu_);
  holder_ = std::thread::id();
  (void)writeHeldLocked();
}

void FrameOutput::WriteHeldOlderThan(Clock::duration age) {
  std::lock_guard lock(mu_);
  if (!held_.empty() && Clock::now() - heldSince_ >= age) (void)writeHeldLocked();
}

Status FrameOutput::writeLocked(std::string_view line) {
  if (held_.empty()) return writeAll(fd_, line);
  if (held_.size() + line.size() <= kMaxHeldBytes) {
    held_.append(line);  // one write for the replies and this line
    return writeHeldLocked();
  }
  if (Status st = writeHeldLocked(); !st.ok()) return st;
  return writeAll(fd_, line);
}

Status FrameOutput::writeHeldLocked() {
  if (held_.empty()) return {};
  Status st = writeAll(fd_, held_);
  held_.clear();
  return st;
}

}  // namespace kivext::detail
