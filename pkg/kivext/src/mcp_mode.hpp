// Run's MCP mode: with KIVEXT_PROTOCOL=mcp the extension speaks MCP on its streams through the
// same mapping as kivext-mcp, which sits here between the client and the runtime. The
// client's lines become host frames that the dispatcher handles as if the host had sent
// them, and the frames the runtime writes become what the client is told, so handlers, the
// pool and its bounds, the held replies and the end of a run are those of the host protocol.
// Private to the runtime.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

#include "extproto/extproto.hpp"
#include "extproto/records.hpp"
#include "extproto/resource_records.hpp"
#include "frame_output.hpp"
#include "mcp/bridge.hpp"

namespace kivext::detail {

// The protocol Run speaks: KIVEXT_PROTOCOL absent is the host's, "mcp" is MCP; any other
// value fails, naming the accepted ones, and so does KIVEXT_MCP_HTTP under the host.
enum class Protocol { kHost, kMcp };
Result<Protocol> protocolFromEnvironment();

// What the client's lines make for the runtime, in order: a host frame's line, or a tool call
// as its record, which the dispatcher takes without reading a line.
struct HostInput {
  std::string line;
  std::optional<extproto::ToolCallFromHost> call;
  std::optional<extproto::ResourceReadFromHost> read{};  // a resource read, the same way
};

// What a host would have said in its hello_ack, as far as MCP mode has it.
struct McpHost {
  std::string cwd;
  std::string extensionDir;  // the executable's directory
  std::string dataDir;       // created, and absolute
};

// The working directory, the executable's directory, and the data directory: KIVEXT_DATA_DIR,
// else kivext-mcp's default for name, so that a client sees the same files whichever way it
// starts the extension. Fails when the data directory cannot be had or made.
Result<McpHost> mcpHostFromEnvironment(std::string_view name);

// One mapping per client. On stdio there is one client and its lines are as it sent them.
// Serving HTTP (ServeSessions) there is one per session, opened and closed by the server, and
// each line in either direction starts with its session's key and a space ("7 {...}"): the
// frame ids a session's mapping makes start with "7.", so a frame about a request goes to the
// session whose key its id starts with, and a frame with no id (a notify, say) to each.
//
// Lock order: the write lock (FrameOutput's), then this mode's mapping lock; the reading
// thread takes the mapping lock alone, and writes what it got for the client after leaving it.
// The server's thread takes the mapping lock alone, to open and close sessions.
class McpMode final : public FrameOutput::Transform {
 public:
  using Log = std::function<void(std::string_view)>;
  // Takes a private frame for the runtime that the mapping made by itself: while mapping a
  // frame of the runtime's (a question refused at once), under the write lock, or at a
  // session's end (its requests cancelled, its questions failed), under no lock.
  using Deliver = std::function<void(std::string_view line)>;
  McpMode(mcp::ExtensionInfo info, McpHost host, Log log, Deliver deliver = {});

  // Serves sessions rather than the one client on stdio; before the first line either way.
  void ServeSessions();
  // A session begins or ends; what an ended one has in flight is answered to nobody, and the
  // handlers of its requests see them cancelled. Take the mapping lock alone.
  void OpenSession(std::uint64_t key);
  void CloseSession(std::uint64_t key);

  // Frames from the runtime, under the write lock: each whole line goes through the mapping,
  // and what the client gets from it is appended to out.
  void Take(std::string_view bytes, std::string& out) override;

  // A tool's result, on its handler's thread, mapped straight from its record rather than
  // written as a frame line and read back: true when output has it (written or held), false
  // when it must go as a frame (too long to build whole, or its request cancelled, in a batch
  // or not in flight). Takes the mapping lock alone.
  bool WriteToolReply(const extproto::ToolResultFromExt& result, FrameOutput& output);
  // A tool's result with structured content (any JSON text; made compact here): mapped from
  // its record as WriteToolReply does, whatever its length, or else written as the private
  // frame that carries both. False, with nothing written, when structured is no JSON object,
  // which is logged: the result then goes without it.
  bool WriteStructuredToolReply(const extproto::ToolResultFromExt& result,
                                std::string_view structured, FrameOutput& output);
  // The same for a result whose text block `block` is filled in pieces: the response cut
  // around that text, the request answered; nothing when it must go as a frame. Under the
  // write lock or without it.
  std::optional<extproto::AroundLines> ToolReplyAroundText(
      const extproto::ToolResultFromExt& result, std::size_t block);

  // The same for a resource read's contents: true when output has the response; false when
  // they must go as a frame (an error, long contents, the read cancelled or in a batch).
  bool WriteResourceReply(const extproto::ResourceContentsFromExt& contents, FrameOutput& output);

  // The tail ToolReplyAroundText would give for result: for a response begun by it and
  // ended otherwise (a fill that threw). Takes no lock.
  static std::string ToolReplyTail(const extproto::ToolResultFromExt& result, std::size_t block);

  // One line from the client, on the reading thread: what it makes for the runtime goes to
  // hostInputs (a hello_ack first, once "initialize" is answered), what the client gets to
  // toClient, one message a line.
  void OnClientLine(std::string_view line, std::deque<HostInput>& hostInputs,
                    std::string& toClient);

 private:
  void frame(std::string_view line, std::string& out);
  // Under mu_: the mapping of the session a frame id names (before its first '.'), with the
  // start of its lines in tag; null when that session is gone.
  mcp::Bridge* bridgeOf(std::string_view frameId, std::string& tag);
  // Under mu_: each message of o for the client, after tag, one a line.
  static void appendForClient(const mcp::Output& o, std::string_view tag, std::string& out);
  std::string helloAck(const mcp::Bridge& initialized) const;  // under mu_
  void diagnose(const mcp::Output& out) const;

  std::mutex mu_;  // the mapping lock: guards bridges_, sessions_, acked_ and info_
  // What a session's mapping starts from: the start's registrations and, serving sessions, those
  // made since.
  mcp::ExtensionInfo info_;
  // By session key; on stdio the one mapping, at key 0, whose lines carry no key.
  std::map<std::uint64_t, std::unique_ptr<mcp::Bridge>> bridges_;
  bool sessions_ = false;
  bool acked_ = false;   // the runtime has had its hello_ack, at the first initialize
  mcp::Output lineOut_;  // under mu_: what the client's last line made
  const McpHost host_;
  const Log log_;
  const Deliver deliver_;
  std::string partial_;  // under the write lock: the start of a frame written in pieces
};

}  // namespace kivext::detail
