// The HTTP side of kivext-mcp --http: MCP's Streamable HTTP transport at one endpoint, on one
// thread of its own (Run). Sessions, their requests and their streams live here; what the
// extension makes of the messages is the extension side's (ExtensionLink), reached only
// through that interface, and its answers come back through Deliver.
//
// Built on Boost.Beast (from Debian's libboost-dev), chosen over libmicrohttpd and
// cpp-httplib: its parser takes a bound on the header bytes and on the body, every timer is
// the server's own (so a client sending its headers a byte at a time is cut when the total
// time runs out, which an inactivity timeout never does), a streamed response is plain
// writes on a socket the server keeps, and all of it runs on one thread. cpp-httplib gives
// each connection a thread of a fixed pool for as long as it is open, so an open event
// stream holds a thread and 1,024 connections need 1,024 threads; libmicrohttpd's timeout
// is one of inactivity, and its streamed responses need suspending and resuming connections
// from another thread. Both have had several parser faults reported in recent years; the
// Beast parser is fuzzed upstream and is the one most used of the three.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kivext/result.hpp>

#include "http_guard.hpp"

namespace kivext_mcp {

// The extension's side as the server sees it. Each call is made on the server's thread and
// must not block.
class ExtensionLink {
 public:
  virtual ~ExtensionLink() = default;
  // A session begins: its bridge is made, its frame ids prefixed with "<session>.".
  virtual void Open(std::uint64_t session) = 0;
  // One JSON-RPC message (no batch) of the session's client.
  virtual void Line(std::uint64_t session, std::string line) = 0;
  // The session has ended: what it still has in flight is answered to nobody.
  virtual void Close(std::uint64_t session) = 0;
  // Whether so much waits for the extension that requests are held back for now.
  virtual bool Congested() const = 0;
};

struct HttpServerConfig {
  HttpEndpoint endpoint;  // the port may be 0 before Listen
  std::string path = "/mcp";
  std::string token;  // empty: none asked for
  std::size_t maxConnections = 1024;
  std::size_t maxSessions = 1024;
  std::chrono::seconds sessionIdle{3600};
};

// The bounds a client meets.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;  // the stdio line limit
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;
inline constexpr std::size_t kMaxHeaderFields = 100;
inline constexpr std::chrono::seconds kHeaderDeadline{10};
inline constexpr std::chrono::seconds kBodyDeadline{60};
// A write that moves nothing for this long gives the client up.
inline constexpr std::chrono::seconds kWriteStall{30};
// What may wait for a session's client to read it, on all its connections together; past it
// the client is taken to have stopped reading, and its session ends.
inline constexpr std::size_t kMaxUnsentBytes = std::size_t{16} << 20;
// Requests of one session in flight at once, as on stdio; more wait until some are answered.
inline constexpr std::size_t kMaxSessionInFlight = 10000;

class HttpServer {
 public:
  // Binds and listens; fails, saying why, when the address cannot be had.
  static kivext::Result<std::unique_ptr<HttpServer>> Listen(HttpServerConfig config,
                                                            ExtensionLink& link);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://HOST:PORT/PATH", with the port actually listened on.
  std::string Url() const;

  // Serves until Finish has written what it could; on the calling thread.
  void Run();

  // These may be called from any thread; each runs on the server's thread, in order.
  // Messages for clients: the session each is for, and the message.
  void Deliver(std::vector<std::pair<std::uint64_t, std::string>> messages);
  // The bridge is stopping: no new connection or request is taken, event streams end.
  void Stopping();
  // The extension has ended: every new request gets 503.
  void ExtensionGone();
  // Writes what clients have still to get, for at most flush, then closes everything; Run
  // returns.
  void Finish(std::chrono::milliseconds flush);

  class Impl;  // the server's state, on its thread

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivext_mcp
