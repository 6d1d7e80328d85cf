// The one place that catches a handler's abort. Private to the runtime.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace kivext::detail {

// Runs fn and returns nothing, or, when fn throws, the abort value's natural text: what() of
// a std::exception, and "unknown exception" for a thrown value that has no text of its own.
template <class Fn>
std::optional<std::string> catchAbort(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

// Runs a task that must not end its thread (the reader's or a pool thread): the runtime's
// tasks catch their handlers' aborts themselves, and this drops whatever still escapes
// (running out of memory while replying). The task's captures go before it returns.
template <class Task>
void runGuarded(Task& task) noexcept {
  try {
    task();
  } catch (...) {
  }
  task = nullptr;
}

}  // namespace kivext::detail
