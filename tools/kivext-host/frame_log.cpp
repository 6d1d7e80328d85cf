/*
 * Opens the log file and starts its clock, giving back either a ready log or the system's reason
 * for the failure.
 */
#include "frame_log.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kivext_host {

kivext::Result<std::unique_ptr<FrameLog>> FrameLog::Open(const std::string& path,
                                                         bool stoppedClock) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<FrameLog> log(new FrameLog());
  log->writer_.StampTimes(Clock::now(), stoppedClock);
  log->out_.open(path, std::ios::binary | std::ios::trunc);
  if (!log->out_) {
    return kivext::Error{"cannot write the log " + path + ": " +
                         std::generic_category().message(errno)};
  }
  return log;
}

}  // namespace kivext_host
