// Frames written whole and in order, replies gathered while the reader has more lines.
#include "frame_output.hpp"

#include <algorithm>

namespace kivext::detail {

Status FrameOutput::Write(std::string_view line) {
  if (Status st = notInsidePieces(); !st.ok()) return st;
  const Unwritten mark(*this, Kind::kFrame);
  std::lock_guard lock(mu_);
  return writeLocked(line);
}

void FrameOutput::WriteReply(std::string_view line, Form form) {
  const std::thread::id me = std::this_thread::get_id();
  if (!notInsidePieces().ok()) return;  // a reply has no one to tell
  const Unwritten mark(*this, Kind::kReply);
  std::lock_guard lock(mu_);
  // Not on hold for this thread, or alone it would fill the buffer: out now, after what waits.
  if (holder_.load() != me || line.size() >= kMaxHeldBytes) {
    (void)writeLocked(line, form);
    return;
  }
  if (held_.size() + line.size() > kMaxHeldBytes) (void)writeHeldLocked();
  if (beforeStamp_) beforeStamp_();
  const std::int64_t now = nowTicks();
  if (held_.empty()) heldSince_.store(std::max<std::int64_t>(now, 1));
  hold(line, form);
  if (held_.empty()) {  // the transform let nothing of it out: nothing is held
    heldSince_.store(0);
    return;
  }
  heldReplies_.fetch_add(1, std::memory_order_relaxed);  // before this thread's count goes
  // Looked at again after heldSince_ is set: if the watch took the hold away meanwhile, it
  // may have looked before this reply was held, so this thread writes it.
  if (held_.size() >= kMaxHeldBytes || now - heldSince_.load() >= maxHoldTime_.count() ||
      holder_.load() != me) {
    (void)writeHeldLocked();
  }
}

void FrameOutput::Hold() {
  const std::thread::id me = std::this_thread::get_id();
  if (holder_.load() != me) holder_.store(me);
}

void FrameOutput::Release() {
  std::thread::id me = std::this_thread::get_id();
  // Taken away meanwhile (by the watch, or at the end of the reading): what waits is then
  // being seen to by whoever took it.
  if (holder_.load() != me || !holder_.compare_exchange_strong(me, std::thread::id())) return;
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

bool FrameOutput::TryCloseForExit() {
  // Never unlocked: the process ends holding it.
  return mu_.try_lock();
}

Status FrameOutput::Direct(std::string_view bytes) {
  if (Status st = notInsidePieces(); !st.ok()) return st;
  const Unwritten mark(*this, Kind::kFrame);
  std::lock_guard lock(mu_);
  if (Status st = writeHeldLocked(); !st.ok()) return st;
  return putRaw(bytes);
}

void FrameOutput::hold(std::string_view line, Form form) {
  Transform* transform = form == Form::kFrame ? transform_.load() : nullptr;
  if (transform == nullptr) {
    held_.append(line);
  } else {
    transform->Take(line, held_);
  }
}

Status FrameOutput::put(std::string_view bytes, Form form) {
  Transform* transform = form == Form::kFrame ? transform_.load() : nullptr;
  if (transform == nullptr) return putRaw(bytes);
  transformed_.clear();
  transform->Take(bytes, transformed_);
  Status st = putRaw(transformed_);
  // A long reply's text is not kept once it is out.
  if (transformed_.capacity() > kMaxHeldBytes) std::string().swap(transformed_);
  return st;
}

Status FrameOutput::putRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::string_view part = bytes.substr(0, kProgressBytes);
    if (Status st = writeAll(fd_, part, bytesWritten_); !st.ok()) return st;
    bytes.remove_prefix(part.size());
  }
  return {};
}

Status FrameOutput::writeLocked(std::string_view line, Form form) {
  if (held_.empty()) return put(line, form);
  if (held_.size() + line.size() <= kMaxHeldBytes) {
    hold(line, form);  // one write for the replies and this line (counted by its caller)
    return writeHeldLocked();
  }
  if (Status st = writeHeldLocked(); !st.ok()) return st;
  return put(line, form);
}

Status FrameOutput::writeHeldLocked() {
  if (held_.empty()) return {};
  heldSince_.store(0);  // on their way: the watch need not send anyone for them
  Status st = putRaw(held_);
  held_.clear();
  heldReplies_.store(0, std::memory_order_relaxed);  // out, or failed for good
  return st;
}

}  // namespace kivext::detail
