// The command line both host programs take: options first ("--name value" or
// "--name=value"), ended by "--" or by the first word that is no option, then the extension's
// command and its arguments.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <kivext/result.hpp>

namespace kivext_host {

class OptionScanner {
 public:
  explicit OptionScanner(const std::vector<std::string>& args) : args_(args) {}

  // The next option's name, without any "=value" ("--timeout"); nothing once the options
  // have ended.
  std::optional<std::string> Next();
  // The value of the option Next gave last: the text after its "=", else the next argument.
  kivext::Result<std::string> Value();
  // Fails when the option Next gave last came with "=value" (a flag takes none).
  kivext::Status NoValue() const;
  // What follows the options: the extension's command and its arguments.
  std::vector<std::string> Rest() const;

 private:
  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  std::size_t restFrom_ = 0;
  bool ended_ = false;
  std::string name_;
  std::optional<std::string> inlineValue_;
};

// Reads text as a time limit of option: whole milliseconds from 1 to one day.
kivext::Result<std::chrono::milliseconds> ParseMilliseconds(const std::string& option,
                                                            const std::string& text);

}  // namespace kivext_host
