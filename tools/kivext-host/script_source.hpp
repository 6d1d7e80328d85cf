// The lines of a script, read from a descriptor with poll, so that a wait for the next line
// (a script on a pipe or a terminal) can be cut short by a signal.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "line_splitter.hpp"

namespace kivext_host {

class ScriptSource {
 public:
  // Reads fd (not owned) until its end.
  explicit ScriptSource(int fd);

  enum class Got {
    kLine,         // line holds the next line, without its line feed
    kOverlong,     // a line of more than kMaxLineBytes was skipped; bytes says how long
    kEnd,          // the script has ended (or cannot be read)
    kInterrupted,  // interruptFd became readable first
  };
  Got Next(std::string& line, int interruptFd);
  std::size_t overlongBytes() const noexcept { return overlong_; }

 private:
  int fd_;
  bool ended_ = false;
  std::size_t overlong_ = 0;
  // A line's bytes, or nothing for an over-long line of overlong_ bytes.
  struct Item {
    std::string line;
    std::size_t overlong = 0;
  };
  std::deque<Item> ready_;
  LineSplitter lines_;
};

}  // namespace kivext_host
