// The thread that writes the replies held back when the thread they were held for cannot.
// Private to the runtime.
#pragma once

#include <memory>

namespace kivext {
class Extension;
}

namespace kivext::detail {

struct HeldReplyWriterState;

// Writes the replies held back (see FrameOutput) on a thread of its own, outside the pool: a
// pool thread may never come while every one of them is blocked in a handler, and the watch,
// which asks for the write, must never wait on the output itself (it may be the only thread
// left to read). The thread starts the first time a write is asked for; when it cannot be
// made, the next ask tries again, and the replies wait meanwhile like any held back (the end
// of the reading writes them in any case). Requests made while a write is pending are
// folded into it. Used by Run's thread only.
class HeldReplyWriter {
 public:
  explicit HeldReplyWriter(std::shared_ptr<Extension> self);
  // Tells the thread to end once it has written what it was asked for; waits for nothing,
  // so that Run never waits on a host that does not read.
  ~HeldReplyWriter();
  HeldReplyWriter(const HeldReplyWriter&) = delete;
  HeldReplyWriter& operator=(const HeldReplyWriter&) = delete;

  // Has the replies held written soon, on the writer's thread.
  void WriteSoon();

 private:
  std::shared_ptr<Extension> self_;  // the thread holds it too: the output outlives it
  std::shared_ptr<HeldReplyWriterState> state_;
  bool started_ = false;
};

}  // namespace kivext::detail
