/*
 * Walks an argument list with a single cursor. Next takes an option and splits off any "=value";
 * the caller then settles it with Value or NoValue before calling Next again, because Value may
 * consume the following word. Rest returns what is left, and a separate parser checks time limits.
 */
#include "command_line.hpp"

#include <charconv>

namespace kivext_host {

using kivext::Error;

std::optional<std::string> OptionScanner::Next() {
  if (ended_) return std::nullopt;
  if (next_ >= args_.size()) {
    ended_ = true;
    restFrom_ = next_;
    return std::nullopt;
  }
  const std::string& arg = args_[next_];
  // A lone "-" is an ordinary word. Only "--" is dropped: {"--", "run"} and {"run"} both leave
  // "run".
  if (arg == "--" || !arg.starts_with("-") || arg == "-") {
    ended_ = true;
    restFrom_ = arg == "--" ? next_ + 1 : next_;
    return std::nullopt;
  }
  ++next_;
  inlineValue_.reset();
  name_ = arg;
  if (const auto eq = arg.find('='); eq != std::string::npos) {
    inlineValue_ = arg.substr(eq + 1);
    name_.resize(eq);
  }
  return name_;
}

kivext::Result<std::string> OptionScanner::Value() {
  if (inlineValue_) return *inlineValue_;
  if (next_ >= args_.size()) return Error{name_ + " needs a value"};
  return args_[next_++];
}

kivext::Status OptionScanner::NoValue() const {
  if (inlineValue_) return Error{name_ + " takes no value"};
  return {};
}

std::vector<std::string> OptionScanner::Rest() const {
  const std::size_t from = ended_ ? restFrom_ : next_;
  return {args_.begin() + static_cast<std::ptrdiff_t>(from), args_.end()};
}

kivext::Result<std::chrono::milliseconds> ParseMilliseconds(const std::string& option,
                                                            const std::string& text) {
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // Parsing stops at the first non-digit, so "10s" is caught by the end check.
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0 || ms > 86400000) {
    return Error{option + " wants a number of milliseconds from 1 to 86400000, not \"" + text +
                 "\""};
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace kivext_host
