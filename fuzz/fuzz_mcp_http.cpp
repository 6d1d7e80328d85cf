// Fuzzes what kivext-mcp --http reads of a request itself (the HTTP parsing is the library's):
// the header values it checks and the POST body. The first lines of the input are the Host,
// Origin, Authorization, Accept and Mcp-Session-Id values, the rest the body. Nothing may
// crash or hang; every request read keys its response so that the response finds it again;
// every message kept for the bridge is one JSON value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <kivext/json/reader.hpp>

#include "http_exchange.hpp"
#include "http_guard.hpp"
#include "jsonrpc.hpp"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string_view nextLine(std::string_view& rest) {
  const auto nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view host = nextLine(rest);
  const std::string_view origin = nextLine(rest);
  const std::string_view authorization = nextLine(rest);
  const std::string_view accept = nextLine(rest);
  const std::string_view session = nextLine(rest);

  const kivext_mcp::HttpEndpoint loopback{"127.0.0.1", 8123, {"https://app.example"}};
  const kivext_mcp::HttpEndpoint any{"::", 8123, {}};
  (void)kivext_mcp::HostAllowed(host, loopback);
  (void)kivext_mcp::HostAllowed(host, any);
  (void)kivext_mcp::OriginAllowed(origin, loopback);
  (void)kivext_mcp::OriginAllowed(origin, any);
  const std::string token(session);
  (void)kivext_mcp::TokenMatches(authorization, token);
  if (kivext_mcp::SessionIdWellFormed(session)) {
    Check(kivext_mcp::TokenMatches("Bearer " + token, token));
  }
  (void)kivext_mcp::ReadAccept(accept);

  auto read = kivext_mcp::ReadPost(rest);
  if (auto* f = std::get_if<kivext_mcp::PostFailure>(&read)) {
    kivext::json::Reader r(f->response);
    Check(r.Skip().ok() && r.Finish().ok());
    return 0;
  }
  const auto& body = std::get<kivext_mcp::PostBody>(read);
  for (const auto& m : body.messages) {
    kivext::json::Reader r(m.line);
    Check(r.Skip().ok() && r.Finish().ok());
    if (!m.isRequest) continue;
    Check(!m.idKey.empty());
    Check(kivext_mcp::ResponseIdKey(kivext::mcp::ResultResponse(m.id, "{}")) == m.idKey);
    Check(kivext_mcp::ResponseIdKey(kivext::mcp::ErrorResponse(m.id, -32603, "x")) == m.idKey);
    Check(kivext_mcp::IsResult(kivext::mcp::ResultResponse(m.id, "{}")));
  }
  for (const auto& failure : body.failures) {
    kivext::json::Reader r(failure);
    Check(r.Skip().ok() && r.Finish().ok());
  }
  return 0;
}
