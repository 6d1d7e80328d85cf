// The one way frames leave the extension: whole lines, one writer at a time, with replies
// gathered into one write while the reader works through lines it already holds. Private to
// the runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <kivext/result.hpp>

#include "sys_io.hpp"

namespace kivext::detail {

// A host that pipelines requests is answered faster when their replies go out together: each
// write to a pipe wakes the host's reader, and on a virtual machine that wake-up costs more
// than the reply itself. So while the reading thread holds lines it has read but not yet
// dispatched, it puts the output on hold for itself, and the replies of the requests it runs
// wait in a bounded buffer until it has no whole line left (it writes them before it waits
// for input), until the buffer fills, or until the oldest has waited kMaxHoldTime. Replies
// from other threads and every other frame (a render, a notify, the handshake) go out at
// once, after the replies waiting, so the host sees every frame in the order it was sent.
//
// A write may wait on a full pipe while the host waits for us to read, so the thread that
// holds the reading, and the watch over it, must never wait for the write lock: Hold,
// HeldOlderThan and TakeHoldAway take no lock. Thread-safe.
class FrameOutput {
 public:
  using Clock = std::chrono::steady_clock;

  // What the frames become on their way out when the extension speaks another protocol on
  // its output (see mcp_mode.hpp): Take gets the bytes of frames as they are written, whole
  // lines or pieces of one, and appends what goes out instead to `out`. Called with the write
  // lock held, so one Take runs at a time, in frame order.
  class Transform {
   public:
    virtual ~Transform() = default;
    virtual void Take(std::string_view bytes, std::string& out) = 0;
  };

  // Replies held back at most: bytes, and how long the oldest waits while requests keep
  // coming. Short beside a round trip through a host, long enough to gather a pipe's worth.
  static constexpr std::size_t kMaxHeldBytes = 16384;
  static constexpr std::chrono::microseconds kMaxHoldTime{100};

  explicit FrameOutput(int fd, Clock::duration maxHoldTime = kMaxHoldTime)
      : fd_(fd), maxHoldTime_(maxHoldTime) {}

  // Writes one line now, after the replies held back; returns the write's failure, if any.
  Status Write(std::string_view line);

  // Sends every later frame through transform, which lives as long as this output; set once,
  // before the first frame. Direct writes bytes as they are, past the transform, after the
  // replies held back (which go through it): the other protocol's own messages.
  void SetTransform(Transform* transform) { transform_.store(transform); }
  Status Direct(std::string_view bytes);

  // Writes a line given in pieces, under the lock throughout, after the replies held back:
  // encode(put) calls put(piece) for each piece and returns the first failure put returned.
  // A frame that encode itself tries to send (a render's fill that notifies, say) is refused
  // with kPiecesInProgress instead of waiting for the lock its own thread holds.
  // `kind` says whether the line is a request's reply, for the count of what is unwritten.
  enum class Kind { kFrame, kReply };
  template <class Encode>
  Status WriteInPieces(Encode encode, Kind kind = Kind::kFrame) {
    if (Status st = notInsidePieces(); !st.ok()) return st;
    const Unwritten unwritten(*this, kind);
    std::lock_guard lock(mu_);
    const PiecesWriter mark(piecesWriter_);
    if (Status st = writeHeldLocked(); !st.ok()) return st;
    return encode([this](std::string_view piece) { return put(piece); });
  }

  // The write lock held for a line written in pieces outside WriteInPieces (defined below).
  class PiecesLock;

  static constexpr const char* kPiecesInProgress =
      "frame not sent: this thread is writing another frame in pieces (a panel's line fill "
      "may only add lines)";

  // What a write carries: a frame, which goes through the transform when one is set, or bytes
  // the transform would have made, in the protocol the output speaks (a reply the other
  // protocol's mapping made from a record, without a frame line in between).
  enum class Form { kFrame, kOut };

  // Writes a reply, or holds it back while the output is on hold for the calling thread. A
  // reply's write failure reaches nobody (the host has gone); the next frame written meets it.
  void WriteReply(std::string_view line, Form form = Form::kFrame);

  // Puts the output on hold for the calling thread (the reader holds more lines); takes no
  // lock. Release takes it off, if it is on hold for the calling thread, and writes what
  // waits (the reader, having given the reading up, is about to wait for input); it does
  // nothing when the hold was taken away meanwhile, whoever took it seeing to what waits.
  void Hold();
  void Release();
  // True while the output is on hold for the calling thread. The hold itself is the one
  // record of who holds the output: nobody else keeps a copy of it.
  bool OnHoldForThisThread() const { return holder_.load() == std::this_thread::get_id(); }

  // For the watch over the reader, without a lock: true when the oldest reply held has
  // waited `age` or longer; and takes the hold away from whichever thread has it, returning
  // whether replies are held, which a thread that may wait then writes with WriteHeld (the
  // hold staying as it is).
  bool HeldOlderThan(Clock::duration age) const;
  bool TakeHoldAway();
  void WriteHeld();

  // For the end of the program: the bytes of frames written so far (the host draining a long
  // frame is progress), counted as each system call returns, a partial write included; the
  // bytes written that the host has not read yet, when the output is a pipe (-1 otherwise),
  // which move while a write waits on a full pipe; and the write lock taken for good when no
  // frame is being written, so that none begins before the process ends. False when a frame
  // is being written.
  std::uint64_t BytesWritten() const { return bytesWritten_.load(); }
  std::int64_t BytesUnread() const { return pipeBytesUnread(fd_); }
  bool TryCloseForExit();

  // Frames made and not yet written whole: those whose thread is in a write (waiting for the
  // lock or writing) and the replies held back; and of those, the replies, the ones whose
  // thread is in a write counted apart (that thread is a request's, still in flight). Read
  // without a lock, each on its own: a snapshot for the end, not a record.
  std::size_t FramesUnwritten() const { return framesInWrite_.load() + RepliesUnwritten(); }
  std::size_t RepliesUnwritten() const { return repliesInWrite_.load() + heldReplies_.load(); }
  std::size_t RepliesInWrite() const { return repliesInWrite_.load(); }
  // True while replies held back are not yet written whole, whether or not a write of them
  // has begun (the hold taken away clears the stamp, not this).
  bool HeldRepliesUnwritten() const { return heldReplies_.load() > 0; }

  // Called in WriteReply between its look at the holder and the stamp of the reply held, for
  // the test of a hold taken away just then. Set only while no reply is being written.
  void SetHookBeforeStampForTests(std::function<void()> hook) { beforeStamp_ = std::move(hook); }

  // The write lock, for tests that hold it to show who waits for it.
  std::mutex& LockForTests() { return mu_; }

 private:
  // All with mu_ held: writes line after the replies held back; writes those alone; writes
  // bytes as they are, in system calls of at most kProgressBytes, each counted once it returns.
  // held_ holds what goes out, so a frame is transformed as it is held.
  Status writeLocked(std::string_view line, Form form = Form::kFrame);
  Status writeHeldLocked();
  void hold(std::string_view line, Form form);
  Status put(std::string_view bytes, Form form = Form::kFrame);
  Status putRaw(std::string_view bytes);

  // A write to a pipe returns only once all it was given is in, so a long one to a host that
  // reads slowly would show no progress for as long as it takes; this keeps each call short.
  static constexpr std::size_t kProgressBytes = 16384;

  // Counts a frame as unwritten while it lives: from before its thread asks for the lock until
  // the line is out or failed, so that a thread holding the lock is always counted. Relaxed:
  // the counts only tell the end whether to try the lock, and the lock is what keeps a frame
  // whole (a thread counted too late has not begun its frame, and never will).
  class Unwritten {
   public:
    Unwritten(FrameOutput& out, Kind kind)
        : count_(kind == Kind::kReply ? out.repliesInWrite_ : out.framesInWrite_) {
      count_.fetch_add(1, std::memory_order_relaxed);
    }
    ~Unwritten() { count_.fetch_sub(1, std::memory_order_relaxed); }
    Unwritten(const Unwritten&) = delete;
    Unwritten& operator=(const Unwritten&) = delete;

   private:
    std::atomic<std::size_t>& count_;
  };

  // Marks the calling thread as the one writing in pieces while it lives.
  class PiecesWriter {
   public:
    explicit PiecesWriter(std::atomic<std::thread::id>& w) : w_(w) {
      w_.store(std::this_thread::get_id());
    }
    ~PiecesWriter() { w_.store(std::thread::id()); }
    PiecesWriter(const PiecesWriter&) = delete;
    PiecesWriter& operator=(const PiecesWriter&) = delete;

   private:
    std::atomic<std::thread::id>& w_;
  };
  // Fails when the calling thread is the one writing in pieces, which holds the lock.
  Status notInsidePieces() const {
    if (piecesWriter_.load() != std::this_thread::get_id()) return {};
    return Error{kPiecesInProgress};
  }

  static std::int64_t nowTicks() { return Clock::now().time_since_epoch().count(); }

  std::mutex mu_;  // the write lock: one frame, or the replies held, goes out at a time
  const int fd_;
  const Clock::duration maxHoldTime_;
  std::string held_;  // under mu_: whole reply lines as they go out, about kMaxHeldBytes at most
  // The thread the output is on hold for (none when not on hold), and when the oldest reply
  // in held_ was held, in Clock ticks (0 while none is). Atomics, so the reader and the watch
  // read and set them without the write lock; sequentially consistent, so that a reply held as
  // the hold is taken away is either seen by the watch or written by its own thread.
  std::atomic<std::thread::id> holder_{};
  std::atomic<std::int64_t> heldSince_{0};
  std::atomic<std::thread::id> piecesWriter_{};  // the thread inside WriteInPieces, if any
  std::atomic<std::uint64_t> bytesWritten_{0};   // only ever grows, under mu_
  std::atomic<std::size_t> framesInWrite_{0};    // see Unwritten: frames other than replies
  std::atomic<std::size_t> repliesInWrite_{0};   // and replies
  std::atomic<std::size_t> heldReplies_{0};      // the reply lines in held_, changed under mu_
  std::function<void()> beforeStamp_;            // see SetHookBeforeStampForTests
  std::atomic<Transform*> transform_{nullptr};   // see SetTransform
  std::string transformed_;                      // under mu_: what the transform gave

 public:
  // The write lock held for a line written in pieces by code that cannot run inside
  // WriteInPieces, since it takes locks of its own that come before this one (a tool
  // result's text fill): the same as WriteInPieces while it lives, Put writing one piece.
  class PiecesLock {
   public:
    explicit PiecesLock(FrameOutput& out, Kind kind = Kind::kFrame)
        : out_(out), status_(out.notInsidePieces()) {
      if (!status_.ok()) return;
      unwritten_.emplace(out_, kind);
      lock_.lock();
      mark_.emplace(out_.piecesWriter_);
      status_ = out_.writeHeldLocked();
    }
    PiecesLock(const PiecesLock&) = delete;
    PiecesLock& operator=(const PiecesLock&) = delete;
    ~PiecesLock() = default;  // the mark goes before the lock, the lock before the count

    // Writes piece, unless a write failed before; returns the first failure.
    Status Put(std::string_view piece, Form form = Form::kFrame) {
      if (status_.ok()) status_ = out_.put(piece, form);
      return status_;
    }

   private:
    FrameOutput& out_;
    std::optional<Unwritten> unwritten_;
    std::unique_lock<std::mutex> lock_{out_.mu_, std::defer_lock};
    Status status_;
    std::optional<PiecesWriter> mark_;
  };
};

}  // namespace kivext::detail
