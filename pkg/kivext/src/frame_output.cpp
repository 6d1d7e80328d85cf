// Frames written whole and in order, replies gathered while the reader has more lines.
#include "frame_output.hpp"

#include <algorithm>

namespace kivext::detail {

Status FrameOutput::Write(std::string_view line) {
  if (Status st = notInsidePieces(); !st.ok()) return st;
  std::lock_guard lock(mu_);
  return writeLocked(line);
}

void FrameOutput::WriteReply(std::string_view line) {
  const std::thread::id me = std::this_thread::get_id();
  if (!notInsidePieces().ok()) return;  // a reply has no one to tell
  std::lock_guard lock(mu_);
  // Not on hold for this thread, or alone it would fill the buffer: out now, after what waits.
  if (holder_.load() != me || line.size() >= kMaxHeldBytes) {
    (void)writeLocked(line);
    return;
  }
  if (held_.size() + line.size() > kMaxHeldBytes) (void)writeHeldLocked();
  const std::int64_t now = nowTicks();
  if (held_.empty()) heldSince_.store(std::max<std::int64_t>(now, 1));
  held_.append(line);
  // Looked at again after heldSince_ is set: if the watch took the hold away meanwhile, it
  // may have looked before this reply was held, so this thread writes it.
  if (held_.size() >= kMaxHeldBytes || now - heldSince_.load() >= maxHoldTime_.count() ||
      holder_.load() != me) {
    (void)writeHeldLocked();
  }
}

void FrameOutput::Hold() {
  holder_.store(std::this_thread::get_id());
}

void FrameOutput::Release() {
  std::thread::id me = std::this_thread::get_id();
  // A thread that gave the reading up may release after another has put the output on hold.
  holder_.compare_exchange_strong(me, std::thread::id());
  std::lock_guard lock(mu_);
  (void)writeHeldLocked();
}

bool FrameOutput::HeldOlderThan(Clock::duration age) const {
  const std::int64_t since = heldSince_.load();
  return since != 0 && nowTicks() - since >= age.count();
}

bool FrameOutput::TakeHoldAway() {
  holder_.store(std::thread::id());
  return heldSince_.load() != 0;
}

void FrameOutput::WriteHeld() {
  std::lock_guard lock(mu_);
  (void)writeHeldLocked();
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
  heldSince_.store(0);  // on their way: the watch need not send anyone for them
  Status st = writeAll(fd_, held_);
  held_.clear();
  return st;
}

}  // namespace kivext::detail
