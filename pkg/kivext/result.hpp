// Failures as values: an Error with a code and a message, and Result<T> holding a value or an
// Error. No public operation of the runtime throws; fallible ones return one of these.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kivext {

// What kind of failure an Error is, so that callers branch on it instead of on its text.
enum class ErrorCode {
  kOther,       // none of the kinds below
  kEndOfInput,  // the stream or conversation ended before what was asked for came
  kTimedOut,    // what was asked for did not come in time
  kTooLong,     // input beyond its bound, such as a line too long
  kIO,          // a system call failed
  kDecode,      // bytes that do not decode: not JSON, or not of the expected shape
  kEncode,      // a value that cannot be written, such as a raw value that is not JSON
};

// Returns "other", "end of input", "timed out", "too long", "I/O", "decode" or "encode".
constexpr std::string_view ErrorCodeName(ErrorCode c) noexcept {
  switch (c) {
    case ErrorCode::kEndOfInput:
      return "end of input";
    case ErrorCode::kTimedOut:
      return "timed out";
    case ErrorCode::kTooLong:
      return "too long";
    case ErrorCode::kIO:
      return "I/O";
    case ErrorCode::kDecode:
      return "decode";
    case ErrorCode::kEncode:
      return "encode";
    case ErrorCode::kOther:
      break;
  }
  return "other";
}

// A failure, described by its message. Its natural text form ("%v") is the message; the code
// is not part of it.
struct Error {
  std::string message;
  ErrorCode code = ErrorCode::kOther;

  const std::string& what() const noexcept { return message; }
  bool operator==(const Error&) const = default;
};

namespace detail {

// Reading the value of a failed Result (or the error of a good one) is a bug in the caller.
// It stops the process with a line saying what happened, in every build: going on would read
// a value that is not there.
[[noreturn]] inline void FailedResultAccess(const char* what, const Error* error) noexcept {
  if (error != nullptr) {
    std::fprintf(stderr, "kivext: %s: %s\n", what, error->message.c_str());
  } else {
    std::fprintf(stderr, "kivext: %s\n", what);
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

// Holds either a T or an Error. Reading the alternative that is not there stops the process
// (see detail::FailedResultAccess), never undefined behaviour and never an exception.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return *checkedValue(); }
  const T& value() const& { return *checkedValue(); }
  T&& value() && { return std::move(*checkedValue()); }
  const Error& error() const {
    const Error* e = std::get_if<1>(&v_);
    if (e == nullptr) detail::FailedResultAccess("error() of a Result that holds a value", e);
    return *e;
  }

  // Returns the value, or fallback when this holds an error.
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? *std::get_if<0>(&v_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return ok() ? std::move(*std::get_if<0>(&v_)) : static_cast<T>(std::forward<U>(fallback));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  T* checkedValue() {
    if (T* v = std::get_if<0>(&v_)) return v;
    detail::FailedResultAccess("value of a failed Result", std::get_if<1>(&v_));
  }
  const T* checkedValue() const {
    if (const T* v = std::get_if<0>(&v_)) return v;
    detail::FailedResultAccess("value of a failed Result", std::get_if<1>(&v_));
  }

  std::variant<T, Error> v_;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}

  bool ok() const noexcept { return !err_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const {
    if (!err_) detail::FailedResultAccess("error() of a Status that holds none", nullptr);
    return *err_;
  }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

}  // namespace kivext
