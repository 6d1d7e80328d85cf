// Cuts a file descriptor's bytes into lines for the reader loop. Private to the runtime.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <kivext/result.hpp>

namespace kivext::detail {

inline constexpr std::size_t kLineBufferStart = 65536;
// A line must fit in the buffer with its line feed; this bounds what host input can make us
// hold in memory.
inline constexpr std::size_t kLineBufferMax = 4194304;

// Yields the lines of fd: a line ends at a line feed (not part of the line), and one carriage
// return before it is dropped too; bytes after the last line feed are a last line at the end
// of input, also when the input ends in a read failure (the line first, the failure next).
// The buffer starts at kLineBufferStart bytes and doubles up to kLineBufferMax; a line of
// kLineBufferMax bytes or more is the over-long-line failure.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t startSize = kLineBufferStart,
                      std::size_t maxSize = kLineBufferMax);

  // Returns the next line, std::nullopt at the end of input, or the failure. The view stays
  // valid until the next call.
  Result<std::optional<std::string_view>> Next();

 private:
  int fd_;
  std::size_t maxSize_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // start of the unread bytes
  std::size_t end_ = 0;    // end of the bytes read so far
  bool eof_ = false;
  std::optional<Error> pendingError_;  // a read failure held back until the last line is out
};

}  // namespace kivext::detail
