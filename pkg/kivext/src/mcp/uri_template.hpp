// URI templates (RFC 6570, the simple and the reserved expansion) as resource templates use
// them: parsed once at registration, then matched against the URIs clients read. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kivext/result.hpp>

namespace kivext::mcp {

// The longest URI and template the mapping takes: a URI is a name, not a payload, and a
// bound keeps matching cheap whatever a client sends.
inline constexpr std::size_t kMaxUriBytes = 8 * 1024;

class UriTemplate {
 public:
  struct Part {
    std::string text;  // a literal, or an expression's variable name
    bool variable = false;
    bool reserved = false;  // {+name}: the value may hold '/', '?' and '#'
  };

  // Parses text: literals, `{name}` and `{+name}`; a name is letters, digits, '_' and '.'.
  // Fails, saying where, on anything else (another operator, a list of names, an unclosed
  // brace, two expressions with nothing between them, one name twice, an over-long template).
  static kivext::Result<UriTemplate> Parse(std::string_view text);

  // The variables uri fills, in the template's order, each value percent-decoded; nothing when
  // uri is not one of the template's URIs.
  std::optional<std::vector<std::pair<std::string, std::string>>> Match(std::string_view uri) const;

  const std::string& text() const noexcept { return text_; }
  const std::vector<Part>& parts() const noexcept { return parts_; }
  // Whether name is one of the template's variables.
  bool HasVariable(std::string_view name) const;

 private:
  std::string text_;
  std::vector<Part> parts_;
};

}  // namespace kivext::mcp
