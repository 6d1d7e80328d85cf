#include "http_guard.hpp"

#include <algorithm>
#include <cctype>

#include "http_options.hpp"

namespace kivext_mcp {

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter too: std::tolower is undefined for a negative char.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool wildcard(const std::string& host) {
  return host == "0.0.0.0" || host == "::";
}

// The host[:port] forms that name the endpoint.
std::vector<std::string> ownAuthorities(const HttpEndpoint& e) {
  const std::string port = ":" + std::to_string(e.port);
  std::vector<std::string> names;
  // Only an IPv6 literal holds a colon, and it needs brackets before a port can follow: "::1" with
  // 8123 gives "[::1]:8123".
  const bool v6 = e.host.find(':') != std::string::npos;
  names.push_back(v6 ? "[" + e.host + "]" + port : e.host + port);
  // A client on this machine may use any of these names for a loopback endpoint. Some entries may
  // come out twice, which does no harm to a lookup.
  if (IsLoopbackAddress(e.host)) {
    names.push_back("localhost" + port);
    names.push_back("127.0.0.1" + port);
    names.push_back("[::1]" + port);
  }
  // HTTP's own port goes without saying: clients leave it out of Host and Origin.
  if (e.port == 80) {
    // The count is taken before the loop because the loop grows the list. Three characters are the
    // length of ":80", so "localhost:80" also gives "localhost".
    const std::size_t n = names.size();
    for (std::size_t i = 0; i < n; ++i) names.push_back(names[i].substr(0, names[i].size() - 3));
  }
  return names;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool HostAllowed(std::string_view host, const HttpEndpoint& endpoint) {
  host = trim(host);
  if (host.empty()) return false;
  // Comes after the empty check, so even an endpoint on every address needs some host name.
  if (wildcard(endpoint.host)) return true;
  for (const auto& name : ownAuthorities(endpoint)) {
    if (equalNoCase(host, name)) return true;
  }
  return false;
}

bool OriginAllowed(std::string_view origin, const HttpEndpoint& endpoint) {
  origin = trim(origin);
  if (origin.empty()) return true;
  for (const auto& allowed : endpoint.allowOrigins) {
    if (allowed == "*" || equalNoCase(origin, allowed)) return true;
  }
  // An endpoint on every address has no single name to compare with, so only the configured list
  // can let an origin in.
  if (wildcard(endpoint.host)) return false;
  for (const auto& name : ownAuthorities(endpoint)) {
    // The scheme is part of an origin: https on the same host and port does not match.
    if (equalNoCase(origin, "http://" + name)) return true;
  }
  return false;
}

std::string CorsHeaders(std::string_view origin) {
  origin = trim(origin);
  if (origin.empty()) return {};
  std::string out = "Access-Control-Allow-Origin: ";
  // The origin is echoed rather than answered with "*", so the response differs by origin; Vary
  // tells caches so.
  out += origin;
  out +=
      "\r\nAccess-Control-Expose-Headers: Mcp-Session-Id, WWW-Authenticate\r\n"
      "Vary: Origin\r\n";
  return out;
}

std::string CorsPreflightHeaders() {
  return "Access-Control-Allow-Methods: GET, POST, DELETE\r\n"
         "Access-Control-Allow-Headers: Authorization, Content-Type, Accept, Mcp-Session-Id, "
         "MCP-Protocol-Version, Last-Event-ID\r\n"
         "Access-Control-Max-Age: 600\r\n";
}

bool TokenMatches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  // An empty token must be refused here, since "Bearer " with nothing after it would otherwise
  // equal it.
  if (token.empty() || authorization.size() < kScheme.size() ||
      !equalNoCase(authorization.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  const std::string_view given = trim(authorization.substr(kScheme.size()));
  // Every byte of the token is looked at whatever the given one holds, so the time tells
  // nothing of how much of it was right.
  unsigned diff = given.size() == token.size() ? 0U : 1U;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    // Differences are only ever added, so one wrong byte or a wrong length leaves diff nonzero to
    // the end.
    diff |= g ^ static_cast<unsigned char>(token[i]);
  }
  return diff == 0;
}

Acceptable ReadAccept(std::string_view accept) {
  Acceptable a;
  if (trim(accept).empty()) return {true, true};
  std::size_t from = 0;
  while (from <= accept.size()) {
    // Without a further comma the range runs to the end, and from then becomes size + 1, which
    // ends the loop.
    const std::size_t comma = std::min(accept.find(',', from), accept.size());
    std::string_view range = accept.substr(from, comma - from);
    bool refused = false;
    if (const auto semi = range.find(';'); semi != std::string_view::npos) {
      // q=0 says "not this one".
      std::string_view params = range.substr(semi);
      std::string compact;
      for (char c : params) {
        if (c != ' ' && c != '\t') compact += static_cast<char>(std::tolower(c));
      }
      // Blanks are gone by now. "; q=0.0" has no digit from 1 to 9 after ";q=0" and is refused; ";
      // q=0.5" has the 5 and stays.
      refused = compact.find(";q=0") != std::string::npos &&
                compact.find_first_of("123456789", compact.find(";q=0") + 4) == std::string::npos;
      range = range.substr(0, semi);
    }
    range = trim(range);
    if (!refused) {
      if (range == "*/*") {
        a.json = a.eventStream = true;
      } else if (equalNoCase(range, "application/json") || equalNoCase(range, "application/*")) {
        a.json = true;
      } else if (equalNoCase(range, "text/event-stream") || equalNoCase(range, "text/*")) {
        a.eventStream = true;
      }
    }
    from = comma + 1;
  }
  return a;
}

bool IsJsonContentType(std::string_view type) {
  // Without a semicolon find gives npos, and substr then takes the whole header.
  return equalNoCase(trim(type.substr(0, type.find(';'))), "application/json");
}

bool SessionIdWellFormed(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  // The range leaves out space, control characters and DEL. Bytes from 0x80 up fail whether char
  // is signed or not.
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

}  // namespace kivext_mcp
