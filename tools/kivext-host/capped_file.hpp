// A file that takes whole lines up to a size and then stops, with a last line saying so: what
// --log writes under a flood of frames stays within the room it was given.
#pragma once

#include <cstdint>
#include <fstream>  // std::filebuf
#include <streambuf>
#include <string>

namespace kivext_host {

class CappedFileBuf : public std::streambuf {
 public:
  CappedFileBuf() = default;
  // Writes a last line left without its line feed, when it fits.
  ~CappedFileBuf() override;
  CappedFileBuf(const CappedFileBuf&) = delete;
  CappedFileBuf& operator=(const CappedFileBuf&) = delete;

  // Opens path for writing, replacing what it held; false when it cannot be opened.
  bool Open(const std::string& path, std::uint64_t maxBytes);

  // Whether the cap was reached: nothing more is written.
  bool stopped() const noexcept { return stopped_; }
  std::uint64_t written() const noexcept { return written_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void endLine();
  void stop();

  std::filebuf file_;
  std::uint64_t max_ = 0;
  std::uint64_t written_ = 0;
  // The line being written: a line goes to the file whole or not at all, so the log never ends
  // inside a frame. It holds no more than the room left.
  std::string line_;
  bool stopped_ = false;
};

// The last line of a log that reached its cap of maxBytes.
std::string CapReachedLine(std::uint64_t maxBytes);

}  // namespace kivext_host
