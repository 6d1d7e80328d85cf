// --log FILE: every frame both ways, the extension's diagnostic lines and the host's reports,
// written to a file in the transcript format as they happen (with the real directories and
// version, not placeholders), in script and interactive mode alike.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <kivext/result.hpp>

#include "capped_file.hpp"
#include "host_session.hpp"
#include "transcript.hpp"

namespace kivext_host {

class FrameLog : public SessionListener {
 public:
  // Opens path for writing, replacing what it held. Every line carries the milliseconds since
  // now (0 with a stopped clock), and every reply the time its request took.
  // The file takes whole lines up to maxBytes in all; the last then says the log stopped.
  static kivext::Result<std::unique_ptr<FrameLog>> Open(const std::string& path,
                                                        bool stoppedClock = false,
                                                        std::uint64_t maxBytes = kDefaultMax);
  static constexpr std::uint64_t kDefaultMax = 64ULL * 1024 * 1024;

  void OnSent(std::string_view line) override { writer_.OnSent(line); }
  void OnEvent(const ExtEvent& ev, const Applied& applied) override {
    writer_.OnEvent(ev, applied);
  }
  void Note(std::string_view text) { writer_.Note(text); }
  void Problem(std::string_view text) { writer_.Warning(text); }
  TranscriptWriter& writer() noexcept { return writer_; }

 private:
  FrameLog() : out_(&file_), writer_(out_) {}
  CappedFileBuf file_;
  std::ostream out_;
  TranscriptWriter writer_;
};

// Tells first, then second (when there is one), of everything.
class TeeListener : public SessionListener {
 public:
  TeeListener(SessionListener& first, SessionListener* second) : first_(first), second_(second) {}
  void OnSent(std::string_view line) override {
    first_.OnSent(line);
    if (second_ != nullptr) second_->OnSent(line);
  }
  void OnEvent(const ExtEvent& ev, const Applied& applied) override {
    first_.OnEvent(ev, applied);
    if (second_ != nullptr) second_->OnEvent(ev, applied);
  }

 private:
  SessionListener& first_;
  SessionListener* second_;
};

}  // namespace kivext_host
