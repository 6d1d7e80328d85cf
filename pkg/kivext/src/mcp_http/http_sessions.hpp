// The HTTP transport's sessions: ids made from the system's CSPRNG, looked up by the
// Mcp-Session-Id a client sends, bounded in number, and ended after a time unused. The
// table knows nothing of HTTP: Data is whatever the server keeps per session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kivext/result.hpp>

namespace kivext_mcp {

// Fills out with random bytes; false when none could be had.
using RandomSource = std::function<bool(unsigned char* out, std::size_t n)>;

// The system's CSPRNG (getrandom).
bool SystemRandom(unsigned char* out, std::size_t n);

// A new session id: 128 random bits as 32 lower-case hex digits; nothing when the random
// source fails.
kivext::Result<std::string> NewSessionId(const RandomSource& random);

template <class Data>
class SessionTable {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::string id;
    std::uint64_t key = 0;  // small and never reused: what the extension's frame ids carry
    Clock::time_point lastUsed;
    Data data;
  };

  SessionTable(std::size_t maxSessions, RandomSource random)
      : max_(maxSessions), random_(std::move(random)) {}

  // A new session; fails when the table is full or no random id could be made.
  kivext::Result<Entry*> Create(Clock::time_point now) {
    if (byId_.size() >= max_) {
      return kivext::Error{"the server holds its limit of " + std::to_string(max_) + " sessions"};
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
      auto id = NewSessionId(random_);
      if (!id) return id.error();
      if (byId_.contains(*id)) continue;
      auto e = std::make_unique<Entry>();
      e->id = *id;
      e->key = ++lastKey_;
      e->lastUsed = now;
      Entry* raw = e.get();
      byKey_[raw->key] = raw;
      byId_.emplace(raw->id, std::move(e));
      return raw;
    }
    return kivext::Error{"the random source repeats itself"};
  }
  Entry* Find(std::string_view id) {
    auto it = byId_.find(std::string(id));
    return it == byId_.end() ? nullptr : it->second.get();
  }
  Entry* FindKey(std::uint64_t key) {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : it->second;
  }
  void Remove(std::uint64_t key) {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return;
    const std::string id = it->second->id;
    byKey_.erase(it);
    byId_.erase(id);
  }
  // The keys of the sessions unused since now - idle that busy does not hold (a call in
  // flight, an open stream); the caller ends them.
  std::vector<std::uint64_t> Expired(Clock::time_point now, Clock::duration idle,
                                     const std::function<bool(const Entry&)>& busy) const {
    std::vector<std::uint64_t> keys;
    for (const auto& [key, e] : byKey_) {
      if (now - e->lastUsed >= idle && !busy(*e)) keys.push_back(key);
    }
    return keys;
  }
  std::vector<std::uint64_t> Keys() const {
    std::vector<std::uint64_t> keys;
    for (const auto& [key, e] : byKey_) keys.push_back(key);
    return keys;
  }
  std::size_t size() const noexcept { return byId_.size(); }

 private:
  std::size_t max_;
  RandomSource random_;
  std::uint64_t lastKey_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Entry>> byId_;
  std::unordered_map<std::uint64_t, Entry*> byKey_;
};

}  // namespace kivext_mcp
