// The options of the HTTP transport: the address to listen on and the bounds of what clients
// may hold, given on kivext-mcp's command line or, for an extension serving HTTP itself, in
// its environment (http_environment.hpp). Each option has one name in either place.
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

// Where the options were given, for the names a message uses.
enum class OptionSource { kCommandLine, kEnvironment };

// Reads "[HOST:]PORT" ("8080", "127.0.0.1:0", "[::1]:8080", "localhost:8080") into o.
kivext::Status ParseListenAddress(const std::string& text, HttpOptions& o,
                                  OptionSource from = OptionSource::kCommandLine);

// Whether host (an IP literal) is a loopback address: 127.0.0.0/8 or ::1.
bool IsLoopbackAddress(const std::string& host);

// Reads one of the HTTP options (name as given: "--path" on the command line,
// "KIVEXT_MCP_PATH" in the environment), taking its value; false in handled when name is none
// of them. A message names the option as given.
kivext::Status ParseHttpOption(const std::string& name, const std::string& value, HttpOptions& o,
                               bool& handled);

// The name of the listening address and of the token file where the options come from.
const char* ListenOptionName(OptionSource from);
const char* TokenFileOptionName(OptionSource from);

// The checks across options: a non-loopback address needs a token.
kivext::Status CheckHttpOptions(const HttpOptions& o,
                                OptionSource from = OptionSource::kCommandLine);

}  // namespace kivext_mcp
