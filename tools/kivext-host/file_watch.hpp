// --watch: tells when a file has changed on disk and has then stayed the same for a moment,
// so a rebuild that writes the executable in several steps restarts the extension once, when
// it is whole.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kivext_host {

class FileWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FileWatch(std::string path);

  // Looks at the file (at most every kLook); returns true once, when it has changed since the
  // last change reported (or the start) and stayed as it is for kSettle.
  bool Changed(Clock::time_point now);
  const std::string& path() const noexcept { return path_; }

  static constexpr std::chrono::milliseconds kLook{200};
  static constexpr std::chrono::milliseconds kSettle{300};

 private:
  struct Signature {
    long long inode = 0, size = 0, mtimeNs = 0;
    bool exists = false;
    bool operator==(const Signature&) const = default;
  };
  Signature look() const;

  std::string path_;
  Signature known_;                // as it was at the start or the last change reported
  std::optional<Signature> seen_;  // a change seen, waiting to settle
  Clock::time_point seenAt_{};
  Clock::time_point nextLook_{};
};

}  // namespace kivext_host
