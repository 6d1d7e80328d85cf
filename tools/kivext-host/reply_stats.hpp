// How long the extension takes to answer: per request frame type and per command, tool or
// intercept, the count, the median and the worst reply time, for `:stats`.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host_model.hpp"

namespace kivext_host {

class ReplyStats {
 public:
  // Takes in the time the reply to req took.
  void Add(const PendingRequest& req, std::chrono::milliseconds took);
  // One line a key, frame types first: "tool_call  3 replies, median 12 ms, worst 40 ms".
  std::vector<std::string> Lines() const;
  bool empty() const noexcept { return byKey_.empty(); }

 private:
  struct Times {
    std::size_t count = 0;
    std::deque<long long> recent;  // the latest, for the median
    long long worst = 0;
  };
  void add(const std::string& key, long long ms);
  std::map<std::string, Times> byKey_;
};

}  // namespace kivext_host
