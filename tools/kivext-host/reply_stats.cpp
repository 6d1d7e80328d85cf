#include "reply_stats.hpp"

#include <algorithm>

namespace kivext_host {
namespace {

// The median is taken over the latest replies of a key, and only so many keys are kept: a
// long session or an extension with many tools cannot grow the host without bound.
constexpr std::size_t kRecentPerKey = 1000;
constexpr std::size_t kMaxKeys = 256;

long long median(std::deque<long long> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

void ReplyStats::Add(const PendingRequest& req, std::chrono::milliseconds took) {
  add(req.type, took.count());
  add(DescribeRequest(req), took.count());
}

void ReplyStats::add(const std::string& key, long long ms) {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) {
    if (byKey_.size() >= kMaxKeys) return;
    it = byKey_.emplace(key, Times{}).first;
  }
  Times& t = it->second;
  ++t.count;
  t.worst = std::max(t.worst, ms);
  t.recent.push_back(ms);
  if (t.recent.size() > kRecentPerKey) t.recent.pop_front();
}

std::vector<std::string> ReplyStats::Lines() const {
  std::vector<std::string> types;
  std::vector<std::string> named;
  std::size_t width = 0;
  for (const auto& [key, t] : byKey_) width = std::max(width, key.size());
  for (const auto& [key, t] : byKey_) {
    std::string line = key + std::string(width - key.size() + 2, ' ') + std::to_string(t.count) +
                       (t.count == 1 ? " reply" : " replies") + ", median " +
                       std::to_string(median(t.recent)) + " ms, worst " + std::to_string(t.worst) +
                       " ms";
    // Frame types have no space in them; commands, tools and intercepts do ("tool x").
    (key.find(' ') == std::string::npos && key.front() != '/' ? types : named)
        .push_back(std::move(line));
  }
  types.insert(types.end(), named.begin(), named.end());
  return types;
}

}  // namespace kivext_host
