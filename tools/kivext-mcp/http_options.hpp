// The command line of the HTTP transport: the address to listen on and the bounds of what
// clients may hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kivext/result.hpp>

namespace kivext_mcp {

struct HttpOptions {
  std::string host = "127.0.0.1";  // an IP address literal, IPv6 without brackets
  std::uint16_t port = 0;          // 0: a free port, chosen by the system
  std::string path = "/mcp";
  std::string tokenFile;                  // empty: no token asked for (loopback only)
  std::vector<std::string> allowOrigins;  // beside the listening address's own origins
  std::size_t maxConnections = 1024;
  std::size_t maxSessions = 1024;
  std::chrono::seconds sessionIdle{3600};
};

// Reads "[HOST:]PORT" ("8080", "127.0.0.1:0", "[::1]:8080", "localhost:8080") into o.
kivext::Status ParseListenAddress(const std::string& text, HttpOptions& o);

// Whether host (an IP literal) is a loopback address: 127.0.0.0/8 or ::1.
bool IsLoopbackAddress(const std::string& host);

// Reads one of the HTTP options (name as given, "--path"), taking its value; false in handled
// when name is none of them.
kivext::Status ParseHttpOption(const std::string& name, const std::string& value, HttpOptions& o,
                               bool& handled);

// The checks across options: a non-loopback address needs a token.
kivext::Status CheckHttpOptions(const HttpOptions& o);

}  // namespace kivext_mcp
