// Run's MCP mode over Streamable HTTP (KIVEXT_MCP_HTTP): the extension serves its MCP clients
// itself, every session through one runtime. Private to the runtime.
//
// The runtime reads and writes lines as it does on stdio, so its reader loop, backpressure,
// end rule and write path stay as they are: it reads its input from a pipe (RuntimeInput, in
// place of stdin) and its output descriptor becomes a pipe, whose other ends this side holds. Each
// line on them starts with the key of the session it belongs to (McpMode routes by it). The
// server's thread writes the client's messages into the input pipe without ever blocking on it
// (what the pipe cannot take waits here, and past a bound the server holds requests back); this
// side's one thread of its own reads the output pipe and hands each message to the server for its
// session's client. Nothing reaches stdout.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

#include "http_options.hpp"

namespace kivext::detail {

class McpMode;

// Thread-safe.
class McpHttpServe {
 public:
  using Log = std::function<void(std::string_view)>;

  // Listens as options say, then turns the descriptor out into the pipe to the server: from
  // then on mode serves sessions. Fails, saying why, when the token file cannot be read or
  // the address cannot be had (out is then as it was).
  static Result<std::unique_ptr<McpHttpServe>> Start(const kivext_mcp::HttpOptions& options,
                                                     McpMode& mode, int out, Log log);
  // Finishes, if nothing has.
  ~McpHttpServe();
  McpHttpServe(const McpHttpServe&) = delete;
  McpHttpServe& operator=(const McpHttpServe&) = delete;

  // "http://HOST:PORT/PATH", with the port actually listened on.
  std::string Url() const;
  // What the runtime reads its client's lines from, each after its session's key.
  int RuntimeInput() const;

  // The runtime reads no more: no new request is taken, event streams end. Replies still to
  // come go out until Finish.
  void Stopping();

  // Once the end has written what it could: what the runtime wrote reaches its clients,
  // which get at most a second to take it, then every connection closes and the threads end.
  void Finish();

  class Impl;

 private:
  explicit McpHttpServe(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivext::detail
