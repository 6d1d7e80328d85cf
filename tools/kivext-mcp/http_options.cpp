/*
 * Turns the text of the HTTP options into an HttpOptions and refuses combinations that would open
 * the server too widely. ParseListenAddress and ParseHttpOption each read one option and write to
 * the caller's struct only after the value has passed, so a refused value leaves it unchanged.
 * CheckHttpOptions judges the finished struct and belongs after the last option, since
 * --token-file may follow the address that depends on it.
 */
#include "http_options.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace kivext_mcp {

using kivext::Error;

namespace {

// from_chars takes no sign or leading space and reports overflow through ec. The p != end test
// refuses trailing text: "10x" stops at the x.
kivext::Result<std::size_t> count(const std::string& option, const std::string& text,
                                  std::size_t most) {
  std::size_t n = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || p != end || n == 0 || n > most) {
    return Error{option + " needs a whole number from 1 to " + std::to_string(most) + ", not \"" +
                 text + "\""};
  }
  return n;
}

bool isIp(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

bool IsLoopbackAddress(const std::string& host) {
  unsigned char buf[16];
  if (::inet_pton(AF_INET, host.c_str(), buf) == 1) return buf[0] == 127;
  if (::inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(buf, loop, 16) == 0;
  }
  return false;
}

kivext::Status ParseListenAddress(const std::string& text, HttpOptions& o) {
  std::string host = "127.0.0.1";
  std::string port = text;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:8080" close is 4: the host is the 3 characters from 1, the port starts at 6.
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return Error{"--http needs [HOST:]PORT, not \"" + text + "\""};
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The split is at the last colon, so "::1:80" gives host "::1" and port "80"; a colon left in
    // the host means IPv6 without brackets.
    if (host.find(':') != std::string::npos) {
      return Error{"--http: write an IPv6 address in brackets, [" + host + "]:" + port};
    }
  }
  if (host == "localhost") host = "127.0.0.1";
  // No name is looked up. An empty host, as in ":8080", is refused here too.
  if (!isIp(host)) {
    return Error{"--http needs an IP address (or localhost) to listen on, not \"" + host + "\""};
  }
  // Wider than the 16-bit field, so 65536 is caught by the range test instead of wrapping to 0 in
  // the cast.
  unsigned n = 0;
  const char* end = port.data() + port.size();
  auto [p, ec] = std::from_chars(port.data(), end, n);
  if (port.empty() || ec != std::errc() || p != end || n > 65535) {
    return Error{"--http needs a port from 0 to 65535, not \"" + port + "\""};
  }
  o.host = host;
  o.port = static_cast<std::uint16_t>(n);
  return {};
}

kivext::Status ParseHttpOption(const std::string& name, const std::string& value, HttpOptions& o,
                               bool& handled) {
  // Set before the value is checked: a bad value still counts as a known option, and the caller
  // gets its error.
  handled = true;
  if (name == "--path") {
    if (value.empty() || value.front() != '/' || value.find_first_of("?# ") != std::string::npos) {
      return Error{"--path needs an absolute path such as /mcp, not \"" + value + "\""};
    }
    o.path = value;
  } else if (name == "--token-file") {
    if (value.empty()) return Error{"--token-file needs a file"};
    o.tokenFile = value;
  } else if (name == "--allow-origin") {
    if (value.empty()) return Error{"--allow-origin needs an origin such as https://example.com"};
    // Repeats add up here, while a repeat of another option replaces the earlier value.
    o.allowOrigins.push_back(value);
  } else if (name == "--max-connections") {
    auto n = count(name, value, 1 << 20);
    if (!n) return n.error();
    o.maxConnections = *n;
  } else if (name == "--max-sessions") {
    auto n = count(name, value, 1 << 20);
    if (!n) return n.error();
    o.maxSessions = *n;
  } else if (name == "--session-idle") {
    // The bound is one week, 604800 seconds.
    auto n = count(name, value, std::size_t{7} * 24 * 3600);
    if (!n) return n.error();
    o.sessionIdle = std::chrono::seconds(*n);
  } else {
    handled = false;
  }
  return {};
}

kivext::Status CheckHttpOptions(const HttpOptions& o) {
  if (!IsLoopbackAddress(o.host) && o.tokenFile.empty()) {
    return Error{"refusing to listen on " + o.host +
                 " without --token-file: anyone who can reach that address could call the "
                 "extension's tools; give --token-file FILE, or listen on 127.0.0.1"};
  }
  // Every page a browser shows could then call a loopback server through its own address;
  // only a token keeps them out.
  for (const std::string& origin : o.allowOrigins) {
    if (origin == "*" && o.tokenFile.empty()) {
      return Error{
          "refusing --allow-origin '*' without --token-file: every web page open in a "
          "browser on this machine could call the extension's tools; name the origins, "
          "or give --token-file FILE"};
    }
  }
  return {};
}

}  // namespace kivext_mcp
