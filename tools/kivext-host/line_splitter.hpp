// Cuts the bytes an extension writes into lines, holding at most one line's worth of bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kivext_host {

// The longest line the runtime itself reads (a line of 4194304 bytes or more before its line
// feed is its over-long-line failure); the host holds extension lines to the same bound.
inline constexpr std::size_t kMaxLineBytes = 4194303;

// Feed it bytes as they arrive; it calls onLine for every complete line (without its line
// feed, and without one carriage return before it) and onOverlong with the byte count of
// every line longer than maxBytes (a carriage return before the line feed counted, as the
// runtime counts it). An over-long line is dropped as soon as it passes the
// bound, so memory stays bounded however long it grows.
class LineSplitter {
 public:
  using LineFn = std::function<void(std::string_view line)>;
  using OverlongFn = std::function<void(std::size_t bytes)>;

  LineSplitter(LineFn onLine, OverlongFn onOverlong, std::size_t maxBytes = kMaxLineBytes);

  void Feed(std::string_view bytes);
  // Ends the input: bytes after the last line feed form one last line.
  void Finish();

 private:
  void endLine();

  LineFn onLine_;
  OverlongFn onOverlong_;
  std::size_t maxBytes_;
  std::string partial_;
  std::size_t skipped_ = 0;  // bytes of the over-long line in progress; 0 when none
};

}  // namespace kivext_host
