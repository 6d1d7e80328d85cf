/*
 * Reads the HTTP settings, given as text on the command line or in the environment, into
 * HttpOptions and reports what is wrong in the words the user typed. ParseListenAddress takes the
 * address, ParseHttpOption one further option per call, and both leave the options untouched when
 * they return an error. CheckHttpOptions judges the settings together, so it belongs after all the
 * parsing. One table links each option to its two spellings, for reading as well as for messages.
 */
#include "http_options.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace kivext_mcp {

using kivext::Error;

namespace {

kivext::Result<std::size_t> count(const std::string& option, const std::string& text,
                                  std::size_t most) {
  std::size_t n = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, n);
  // from_chars takes no leading blank or plus sign and reports overflow through ec. The test
  // against end refuses trailing text, so "10x" fails although its 10 was read.
  if (text.empty() || ec != std::errc() || p != end || n == 0 || n > most) {
    return Error{option + " needs a whole number from 1 to " + std::to_string(most) + ", not \"" +
                 text + "\""};
  }
  return n;
}

enum class Option { kPath, kTokenFile, kAllowOrigin, kMaxConnections, kMaxSessions, kSessionIdle };

// Each option's name on the command line and in the environment.
struct OptionName {
  Option option;
  const char* flag;
  const char* variable;
};
// Each option needs a row here and a case in ParseHttpOption; without the row its name is not
// recognised.
constexpr OptionName kOptionNames[] = {
    {Option::kPath, "--path", "KIVEXT_MCP_PATH"},
    {Option::kTokenFile, "--token-file", "KIVEXT_MCP_TOKEN_FILE"},
    {Option::kAllowOrigin, "--allow-origin", "KIVEXT_MCP_ALLOW_ORIGIN"},
    {Option::kMaxConnections, "--max-connections", "KIVEXT_MCP_MAX_CONNECTIONS"},
    {Option::kMaxSessions, "--max-sessions", "KIVEXT_MCP_MAX_SESSIONS"},
    {Option::kSessionIdle, "--session-idle", "KIVEXT_MCP_SESSION_IDLE"},
};

const char* nameOf(Option option, OptionSource from) {
  for (const OptionName& n : kOptionNames) {
    if (n.option == option) return from == OptionSource::kCommandLine ? n.flag : n.variable;
  }
  // Reached only for an option without a row in the table.
  return "";
}

bool isIp(const std::string& host) {
  // Sixteen bytes hold an IPv6 address; an IPv4 one fills the first four.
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
    // IPv6 has the single loopback address ::1. Comparing the parsed bytes accepts its longer
    // spellings too.
    return std::memcmp(buf, loop, 16) == 0;
  }
  return false;
}

const char* ListenOptionName(OptionSource from) {
  return from == OptionSource::kCommandLine ? "--http" : "KIVEXT_MCP_HTTP";
}

const char* TokenFileOptionName(OptionSource from) {
  return nameOf(Option::kTokenFile, from);
}

kivext::Status ParseListenAddress(const std::string& text, HttpOptions& o, OptionSource from) {
  const std::string name = ListenOptionName(from);
  // Stays in place when the text is a port alone, so "8123" listens on loopback only.
  std::string host = "127.0.0.1";
  std::string port = text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return Error{name + " needs [HOST:]PORT, not \"" + text + "\""};
    }
    // For "[::1]:8123" the closing bracket is at 4: the host is the 3 characters from 1, "::1",
    // and the port starts at 6. An empty port, as in "[::1]:", gets this far and is refused below.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The text was split at its last colon, so a colon left in the host means IPv6 without
    // brackets. "::1:8123" gives the hint "[::1]:8123".
    if (host.find(':') != std::string::npos) {
      return Error{name + ": write an IPv6 address in brackets, [" + host + "]:" + port};
    }
  }
  // Has to come before the check below, which knows only literals and looks up no names.
  if (host == "localhost") host = "127.0.0.1";
  if (!isIp(host)) {
    return Error{name + " needs an IP address (or localhost) to listen on, not \"" + host + "\""};
  }
  // Wider than a port, so that 70000 is read in full and refused instead of being cut to 16 bits.
  unsigned n = 0;
  const char* end = port.data() + port.size();
  auto [p, ec] = std::from_chars(port.data(), end, n);
  if (port.empty() || ec != std::errc() || p != end || n > 65535) {
    return Error{name + " needs a port from 0 to 65535, not \"" + port + "\""};
  }
  // Stored only once host and port have both passed, so a bad text changes neither.
  o.host = host;
  o.port = static_cast<std::uint16_t>(n);
  return {};
}

kivext::Status ParseHttpOption(const std::string& name, const std::string& value, HttpOptions& o,
                               bool& handled) {
  const OptionName* found = nullptr;
  for (const OptionName& n : kOptionNames) {
    if (name == n.flag || name == n.variable) found = &n;
  }
  // A name that is not in the table is no error: the status is good and handled is false, so the
  // caller must look at both.
  handled = found != nullptr;
  if (found == nullptr) return {};
  switch (found->option) {
    case Option::kPath:
      // A query, a fragment or a blank cannot be part of the path, so "/mcp?x" is refused.
      if (value.empty() || value.front() != '/' ||
          value.find_first_of("?# ") != std::string::npos) {
        return Error{name + " needs an absolute path such as /mcp, not \"" + value + "\""};
      }
      o.path = value;
      break;
    case Option::kTokenFile:
      if (value.empty()) return Error{name + " needs a file"};
      o.tokenFile = value;
      break;
    case Option::kAllowOrigin:
      if (value.empty()) return Error{name + " needs an origin such as https://example.com"};
      // Each call adds one origin, while the other options replace their earlier value. The value
      // is taken whole, not split at commas.
      o.allowOrigins.push_back(value);
      break;
    case Option::kMaxConnections: {
      // The limit is 1048576, the same as for sessions.
      auto n = count(name, value, 1 << 20);
      if (!n) return n.error();
      o.maxConnections = *n;
      break;
    }
    case Option::kMaxSessions: {
      auto n = count(name, value, 1 << 20);
      if (!n) return n.error();
      o.maxSessions = *n;
      break;
    }
    case Option::kSessionIdle: {
      // At most a week, 604800 seconds; 0 is refused, so it cannot be used to mean "no limit".
      auto n = count(name, value, std::size_t{7} * 24 * 3600);
      if (!n) return n.error();
      o.sessionIdle = std::chrono::seconds(*n);
      break;
    }
  }
  return {};
}

kivext::Status CheckHttpOptions(const HttpOptions& o, OptionSource from) {
  const std::string token = TokenFileOptionName(from);
  const std::string give =
      from == OptionSource::kCommandLine ? "give --token-file FILE" : "set " + token + " to a file";
  // Either a loopback address or a token file is enough; only the lack of both is refused.
  if (!IsLoopbackAddress(o.host) && o.tokenFile.empty()) {
    return Error{"refusing to listen on " + o.host + " without " + token +
                 ": anyone who can reach that address could call the extension's tools; " + give +
                 ", or listen on 127.0.0.1"};
  }
  // Every page a browser shows could then call a loopback server through its own address;
  // only a token keeps them out.
  for (const std::string& origin : o.allowOrigins) {
    // Origins listed by name need no token on loopback; only the star does. It is found at any
    // place in the list.
    if (origin == "*" && o.tokenFile.empty()) {
      return Error{"refusing " + std::string(nameOf(Option::kAllowOrigin, from)) + " '*' without " +
                   token +
                   ": every web page open in a browser on this machine could call the "
                   "extension's tools; name the origins, or " +
                   give};
    }
  }
  return {};
}

}  // namespace kivext_mcp
