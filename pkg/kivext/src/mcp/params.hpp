// A request's params as the bridge's method handlers read them. Private to the mapping.
#pragma once

#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kivext/json/reader.hpp>

#include "jsonrpc.hpp"

namespace kivext::mcp {

// The members of a request's params, each value's bytes as received; the later of two equal
// keys wins.
class Params {
 public:
  // The params of msg, as its reader took them when they are an object (taking them over),
  // else read from their bytes; nothing when they are no object.
  static std::optional<Params> Of(Message& msg) {
    if (!msg.paramsRead) return Read(msg.params);
    Params p;
    p.members_ = std::move(msg.paramMembers);
    p.decoded_ = std::move(msg.paramKeys);
    return p;
  }

  // Reads raw (empty or null: no members); nothing when it is no object.
  static std::optional<Params> Read(std::string_view raw) {
    Params p;
    if (raw.empty()) return p;
    kivext::json::Reader r(raw);
    auto kind = r.Peek();
    if (kind && *kind == kivext::json::Kind::kNull) return p;
    if (!kind || *kind != kivext::json::Kind::kObject || !r.BeginObject()) return std::nullopt;
    std::string_view key;
    std::string scratch;
    p.members_.reserve(4);  // a call's params have two members, a prompt's two or three
    for (;;) {
      auto more = r.NextKey(key, scratch);
      if (!more) return std::nullopt;
      if (!*more) break;
      // A key with an escape is decoded into scratch, which the next key reuses.
      if (!scratch.empty() && key.data() == scratch.data()) key = p.decoded_.emplace_front(key);
      auto value = r.ReadRaw();
      if (!value) return std::nullopt;
      p.members_.emplace_back(key, *value);
    }
    return p;
  }

  // The value of key; nothing when absent.
  std::optional<std::string_view> Raw(std::string_view key) const {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
      if (it->first == key) return it->second;
    }
    return std::nullopt;
  }

  // The kind of key's value; nothing when absent.
  std::optional<kivext::json::Kind> KindOf(std::string_view key) const {
    auto raw = Raw(key);
    if (!raw) return std::nullopt;
    kivext::json::Reader r(*raw);
    auto k = r.Peek();
    return k ? std::optional<kivext::json::Kind>(*k) : std::nullopt;
  }

  // The string value of key; nothing when absent or not a string.
  std::optional<std::string> String(std::string_view key) const {
    auto raw = Raw(key);
    if (!raw) return std::nullopt;
    kivext::json::Reader r(*raw);
    std::string out;
    if (auto k = r.Peek(); !k || *k != kivext::json::Kind::kString || !r.ReadString(out))
      return std::nullopt;
    return out;
  }

 private:
  // Keys are views of the text, or of decoded_ for keys with an escape (a list, so that
  // they stay where they are as it grows and when Params moves).
  std::vector<std::pair<std::string_view, std::string_view>> members_;
  std::forward_list<std::string> decoded_;
};

}  // namespace kivext::mcp
