// Naming the path of a value in the reader's errors. The reader writes its errors in two forms
// (reader.cpp), and this is the one other place that knows them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kivext/json/bind.hpp>

namespace kivext::json::bind_detail {
namespace {

constexpr std::string_view kAtOffset = "at offset ";
constexpr std::string_view kEndOfInput = "unexpected end of input";

// Returns the length of the decimal number at the start of s.
std::size_t digitsAt(std::string_view s) noexcept {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

}  // namespace

Error InsertPath(const Error& err, std::string_view path) {
  const std::string_view msg = err.message;
  std::string out;
  out.reserve(msg.size() + path.size() + 2);
  if (msg.substr(0, kAtOffset.size()) == kAtOffset) {
    // "at offset N: what" becomes "at offset N: path: what".
    const std::size_t n = kAtOffset.size() + digitsAt(msg.substr(kAtOffset.size()));
    if (msg.substr(n, 2) == ": ") {
      out.append(msg.substr(0, n + 2)).append(path).append(": ").append(msg.substr(n + 2));
      return Error{std::move(out), err.code};
    }
  }
  const std::string_view endAt = msg.substr(0, kEndOfInput.size());
  if (endAt == kEndOfInput &&
      msg.substr(kEndOfInput.size(), 1 + kAtOffset.size()) == " at offset ") {
    // "unexpected end of input at offset N" becomes "at offset N: path: unexpected end of
    // input", the same shape as every other error.
    out.append(msg.substr(kEndOfInput.size() + 1)).append(": ").append(path).append(": ");
    out.append(kEndOfInput);
    return Error{std::move(out), err.code};
  }
  out.append(path).append(": ").append(msg);
  return Error{std::move(out), err.code};
}

Error OutOfRange(std::size_t offset, std::string_view text, std::int64_t least,
                 std::uint64_t most) {
  // A number too long to be worth quoting is named by its kind, as the schema check does.
  constexpr std::size_t kShown = 32;
  std::string out = "at offset " + std::to_string(offset) + ": expected integer from " +
                    std::to_string(least) + " to " + std::to_string(most) + ", found ";
  out.append(text.size() <= kShown ? text : std::string_view("number"));
  return Error{std::move(out), ErrorCode::kDecode};
}

}  // namespace kivext::json::bind_detail
