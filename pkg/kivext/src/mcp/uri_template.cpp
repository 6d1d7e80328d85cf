#include "uri_template.hpp"

#include <algorithm>

namespace kivext::mcp {
namespace {

// Expressions in one template at most: each one multiplies the ways a URI may be cut.
constexpr std::size_t kMaxExpressions = 32;

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' not followed by two hex digits stays as it is: the client's URI is echoed, not judged.
std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

kivext::Error parseError(std::string_view text, std::size_t at, std::string_view why) {
  return kivext::Error{"the URI template \"" + std::string(text) + "\" has " + std::string(why) +
                       " at byte " + std::to_string(at)};
}

}  // namespace

kivext::Result<UriTemplate> UriTemplate::Parse(std::string_view text) {
  if (text.size() > kMaxUriBytes) {
    return kivext::Error{"a URI template of " + std::to_string(text.size()) +
                         " bytes is longer than the limit of " + std::to_string(kMaxUriBytes)};
  }
  UriTemplate t;
  t.text_ = std::string(text);
  std::size_t expressions = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '}') return parseError(text, i, "a '}' that closes nothing");
    if (text[i] != '{') {
      const std::size_t end = std::min(text.find_first_of("{}", i), text.size());
      t.parts_.push_back({std::string(text.substr(i, end - i)), false, false});
      i = end;
      continue;
    }
    const std::size_t close = text.find('}', i);
    if (close == std::string_view::npos) return parseError(text, i, "a '{' that is not closed");
    std::string_view expr = text.substr(i + 1, close - i - 1);
    Part p;
    p.variable = true;
    if (!expr.empty() && expr[0] == '+') {
      p.reserved = true;
      expr.remove_prefix(1);
    }
    if (expr.empty() || !std::all_of(expr.begin(), expr.end(), nameChar)) {
      return parseError(text, i, "an expression other than {name} or {+name}");
    }
    if (!t.parts_.empty() && t.parts_.back().variable) {
      return parseError(text, i, "two expressions with nothing between them");
    }
    if (t.HasVariable(expr)) return parseError(text, i, "a variable named twice");
    if (++expressions > kMaxExpressions) {
      return parseError(text, i, "more than " + std::to_string(kMaxExpressions) + " expressions");
    }
    p.text = std::string(expr);
    t.parts_.push_back(std::move(p));
    i = close + 1;
  }
  return t;
}

bool UriTemplate::HasVariable(std::string_view name) const {
  return std::any_of(parts_.begin(), parts_.end(),
                     [&](const Part& p) { return p.variable && p.text == name; });
}

std::optional<std::vector<std::pair<std::string, std::string>>> UriTemplate::Match(
    std::string_view uri) const {
  if (uri.size() > kMaxUriBytes) return std::nullopt;
  const std::size_t n = parts_.size();
  // Where each variable ends, as the search stands; and the (part, position) pairs known to
  // lead nowhere, so that no cut of the URI is tried twice and the search stays polynomial.
  std::vector<std::size_t> ends(n, 0);
  std::vector<bool> dead;
  auto state = [&](std::size_t part, std::size_t at) { return part * (uri.size() + 1) + at; };
  // Depth-first over the parts, without recursion: stack of (part, position) with the next
  // length to try for a variable.
  struct Step {
    std::size_t part;
    std::size_t at;
    std::size_t nextEnd;  // for a variable: the next end to try
  };
  std::vector<Step> stack;
  stack.push_back({0, 0, 0});
  bool matched = false;
  while (!stack.empty()) {
    Step& s = stack.back();
    if (s.part == n) {
      if (s.at == uri.size()) {
        matched = true;
        break;
      }
      stack.pop_back();
      continue;
    }
    const Part& p = parts_[s.part];
    if (!p.variable) {
      const bool fits = uri.substr(s.at).starts_with(p.text);
      const std::size_t at = s.at + p.text.size();
      const std::size_t part = s.part;
      stack.pop_back();
      if (!fits) continue;
      if (!dead.empty() && dead[state(part + 1, at)]) continue;
      stack.push_back({part + 1, at, 0});
      continue;
    }
    if (s.nextEnd == 0) s.nextEnd = s.at + 1;  // a value is never empty
    // The longest value this expression may take from here.
    std::size_t limit = uri.size();
    if (!p.reserved) {
      const std::size_t stop = uri.find_first_of("/?#", s.at);
      limit = stop == std::string_view::npos ? uri.size() : stop;
    }
    if (s.nextEnd > limit) {
      if (dead.empty()) dead.assign((n + 1) * (uri.size() + 1), false);
      dead[state(s.part, s.at)] = true;
      stack.pop_back();
      continue;
    }
    const std::size_t end = s.nextEnd++;
    ends[s.part] = end;
    // The last part takes the rest, or nothing; a literal next must start right here.
    if (s.part + 1 == n && end != uri.size()) continue;
    if (s.part + 1 < n && !uri.substr(end).starts_with(parts_[s.part + 1].text)) continue;
    if (!dead.empty() && dead[state(s.part + 1, end)]) continue;
    stack.push_back({s.part + 1, end, 0});
  }
  if (!matched) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> vars;
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Part& p = parts_[i];
    if (!p.variable) {
      at += p.text.size();
      continue;
    }
    const std::string_view value = uri.substr(at, ends[i] - at);
    vars.emplace_back(p.text, p.reserved ? std::string(value) : percentDecoded(value));
    at = ends[i];
  }
  return vars;
}

}  // namespace kivext::mcp
