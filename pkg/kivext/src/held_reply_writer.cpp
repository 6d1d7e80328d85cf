// The held replies' own writer: one thread, woken by a flag under its lock.
#include "held_reply_writer.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "extension_impl.hpp"

namespace kivext::detail {

struct HeldReplyWriterState {
  std::mutex mu;
  std::condition_variable asked;
  bool wanted = false;  // a write is asked for and not yet begun
  bool ending = false;  // Run's reading is over: end once nothing is wanted
};

namespace {

void writeWhenAsked(const std::shared_ptr<Extension>& self,
                    const std::shared_ptr<HeldReplyWriterState>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->asked.wait(lock, [&] { return s->wanted || s->ending; });
    if (!s->wanted) return;
    s->wanted = false;  // before the write, so that an ask during it gets a write of its own
    lock.unlock();
    implOf(*self).output.WriteHeld();
    lock.lock();
  }
}

}  // namespace

HeldReplyWriter::HeldReplyWriter(std::shared_ptr<Extension> self)
    : self_(std::move(self)), state_(std::make_shared<HeldReplyWriterState>()) {}

HeldReplyWriter::~HeldReplyWriter() {
  std::lock_guard lock(state_->mu);
  state_->ending = true;
  state_->asked.notify_one();
}

void HeldReplyWriter::WriteSoon() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->wanted) return;
    state_->wanted = true;
    state_->asked.notify_one();
  }
  if (started_) return;
  try {
    std::thread([self = self_, s = state_] { writeWhenAsked(self, s); }).detach();
    started_ = true;
  } catch (const std::system_error&) {
    // No thread now: the replies stay held, so the watch asks again on its next look.
    std::lock_guard lock(state_->mu);
    state_->wanted = false;
  }
}

}  // namespace kivext::detail
