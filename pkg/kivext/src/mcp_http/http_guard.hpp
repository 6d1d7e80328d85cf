// The checks every HTTP request passes before anything of it is read further: the Host and
// Origin it names (a page on another site must not reach a server on this machine through a
// name that resolves here), its token, and what it accepts. Pure: no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivext_mcp {

// The address the server listens on, and the browser origins it lets in besides its own.
struct HttpEndpoint {
  std::string host;  // an IP literal, IPv6 without brackets; "0.0.0.0" or "::" for every address
  std::uint16_t port = 0;
  std::vector<std::string> allowOrigins;  // "*" lets every origin in
};

// Whether a Host header names the endpoint: its address and port, or for a loopback address
// "localhost" too. A server listening on every address takes any host name.
bool HostAllowed(std::string_view host, const HttpEndpoint& endpoint);

// Whether a request with this Origin header may go on. Absent (empty) is allowed: only
// browsers send one, and a browser's page is the attacker this guards against.
bool OriginAllowed(std::string_view origin, const HttpEndpoint& endpoint);

// The headers a response to an allowed Origin carries, so that the browser lets its page read
// the response and its Mcp-Session-Id; none without an Origin.
std::string CorsHeaders(std::string_view origin);
// The headers of the answer to a browser's preflight (OPTIONS) from an allowed origin.
std::string CorsPreflightHeaders();

// Whether an Authorization header carries "Bearer " and token. The time taken depends on the
// lengths alone, never on where the first differing byte is.
bool TokenMatches(std::string_view authorization, std::string_view token);

// What an Accept header lets the server answer with. No header (or */*) allows both.
struct Acceptable {
  bool json = false;
  bool eventStream = false;
};
Acceptable ReadAccept(std::string_view accept);

// Whether a Content-Type header names JSON: application/json, any case, with or without
// parameters.
bool IsJsonContentType(std::string_view type);

// Whether a session id from a client is one the server could have made: visible ASCII, at
// most 128 bytes.
bool SessionIdWellFormed(std::string_view id);

}  // namespace kivext_mcp
