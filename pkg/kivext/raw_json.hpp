// A raw JSON value: the bytes of one JSON value, passed through unchanged.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kivext {

// Holds the bytes of one JSON value exactly as received or as given by extension code.
// Empty bytes mean "absent". A distinct type, so it is never mixed up with plain text.
class RawJSON {
 public:
  RawJSON() = default;
  explicit RawJSON(std::string bytes) : bytes_(std::move(bytes)) {}
  explicit RawJSON(std::string_view bytes) : bytes_(bytes) {}
  explicit RawJSON(const char* bytes) : bytes_(bytes) {}

  const std::string& bytes() const noexcept { return bytes_; }
  std::string& bytes() noexcept { return bytes_; }
  bool empty() const noexcept { return bytes_.empty(); }

  bool operator==(const RawJSON&) const = default;

 private:
  std::string bytes_;
};

}  // namespace kivext
