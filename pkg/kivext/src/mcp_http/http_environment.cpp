/*
 * Turns environment variables into HttpOptions, or into an empty optional when the one that asks
 * for HTTP is not set. The listen address is parsed first, then each option that is set is added
 * to the same object, which is checked as a whole at the end. The first failure ends the reading
 * and is returned.
 */
#include "http_environment.hpp"

#include <string>
#include <string_view>

namespace kivext_mcp {
namespace {

// The variables beside KIVEXT_MCP_HTTP, as ParseHttpOption knows them.
constexpr const char* kOptionVariables[] = {
    "KIVEXT_MCP_PATH",         "KIVEXT_MCP_TOKEN_FILE",
    "KIVEXT_MCP_ALLOW_ORIGIN", "KIVEXT_MCP_MAX_CONNECTIONS",
    "KIVEXT_MCP_MAX_SESSIONS", "KIVEXT_MCP_SESSION_IDLE",
};

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view s) {
  const std::size_t start = s.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  // The search from the end cannot fail here, as start has already found a character that is no
  // blank.
  return s.substr(start, s.find_last_not_of(kBlanks) - start + 1);
}

// Hands the items over one by one, so "a, b" makes two calls. An empty item is passed on too, not
// skipped.
kivext::Status origins(const char* name, std::string_view list, HttpOptions& o) {
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string origin(trimmed(list.substr(0, comma)));
    bool handled = false;
    if (kivext::Status st = ParseHttpOption(name, origin, o, handled); !st.ok()) return st;
    if (comma == std::string_view::npos) return {};
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

kivext::Result<std::optional<HttpOptions>> HttpOptionsFromEnvironment(
    const EnvironmentLookup& lookup) {
  const char* listen = lookup(kHttpVariable);
  // Only null counts as unset. An option set without the listen variable is an error, so that it
  // is not silently ignored.
  if (listen == nullptr) {
    for (const char* name : kOptionVariables) {
      if (lookup(name) != nullptr) {
        return kivext::Error{std::string(name) + " needs " + kHttpVariable +
                             "=[HOST:]PORT, which serves MCP over HTTP instead of stdio"};
      }
    }
    return std::optional<HttpOptions>();
  }
  HttpOptions o;
  if (kivext::Status st = ParseListenAddress(listen, o, OptionSource::kEnvironment); !st.ok()) {
    return st.error();
  }
  for (const char* name : kOptionVariables) {
    const char* value = lookup(name);
    if (value == nullptr) continue;
    kivext::Status st;
    if (std::string_view(name) == "KIVEXT_MCP_ALLOW_ORIGIN") {
      st = origins(name, value, o);
    } else {
      bool handled = false;
      st = ParseHttpOption(name, value, o, handled);
    }
    if (!st.ok()) return st.error();
  }
  // Rules that tie options together can be judged only now, with all of them read.
  if (kivext::Status st = CheckHttpOptions(o, OptionSource::kEnvironment); !st.ok()) {
    return st.error();
  }
  return std::optional<HttpOptions>(std::move(o));
}

}  // namespace kivext_mcp
