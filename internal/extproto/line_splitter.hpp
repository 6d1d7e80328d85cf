// What a line is on the pipe, in both directions, and a splitter that cuts bytes as they
// arrive into lines holding at most one line's worth of bytes. The runtime's reader, the host
// simulator and the test harness all cut lines by these rules: a line ends at a line feed,
// which is not part of it, and one carriage return directly before the line feed goes too;
// bytes after the last line feed are one last line at the end of input, kept as they are.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace extproto {

// Returns the line that ended at a line feed, given the bytes before the line feed.
constexpr std::string_view LineBeforeFeed(std::string_view bytes) noexcept {
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  return bytes;
}

// The longest line, in bytes before its line feed, in either direction: the runtime's reader
// fails on a longer one (its over-long-line failure), and the host holds extension lines to
// the same bound. The one place the line limit is set.
inline constexpr std::size_t kMaxLineBytes = 4194303;

// Feed it bytes as they arrive; it calls onLine for every line (see LineBeforeFeed; a last
// line without a line feed keeps a carriage return it ends in) and onOverlong with the byte count
// of every line longer than maxBytes (a carriage return before the line feed counted, as the
// runtime counts it). An over-long line is dropped as soon as it passes the
// bound, so memory stays bounded however long it grows.
class LineSplitter {
 public:
  using LineFn = std::function<void(std::string_view line)>;
  using OverlongFn = std::function<void(std::size_t bytes)>;

  // keepHead: how many of the first bytes of an over-long line stay held, for onOverlong to
  // read through overlongHead (which envelope it had, for one).
  LineSplitter(LineFn onLine, OverlongFn onOverlong, std::size_t maxBytes = kMaxLineBytes,
               std::size_t keepHead = 0);

  void Feed(std::string_view bytes);
  // Ends the input: bytes after the last line feed form one last line.
  void Finish();
  // Within onOverlong: the first keepHead bytes of the line being skipped.
  std::string_view overlongHead() const noexcept { return partial_; }

 private:
  void endLine(bool atFeed);

  LineFn onLine_;
  OverlongFn onOverlong_;
  std::size_t maxBytes_;
  std::size_t keepHead_;
  std::string partial_;      // the line so far; of an over-long one, its head
  std::size_t skipped_ = 0;  // bytes of the over-long line in progress; 0 when none
};

}  // namespace extproto
