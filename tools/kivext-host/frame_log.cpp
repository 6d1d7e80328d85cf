/*
 * Starts the writer's clock, then opens the file beneath it; a failed open discards the half-made
 * log and returns the errno text.
 */
#include "frame_log.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kivext_host {

kivext::Result<std::unique_ptr<FrameLog>> FrameLog::Open(const std::string& path, bool stoppedClock,
                                                         std::uint64_t maxBytes) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<FrameLog> log(new FrameLog());
  log->writer_.StampTimes(Clock::now(), stoppedClock);
  if (!log->file_.Open(path, maxBytes)) {
    return kivext::Error{"cannot write the log " + path + ": " +
                         std::generic_category().message(errno)};
  }
  return log;
}

}  // namespace kivext_host
