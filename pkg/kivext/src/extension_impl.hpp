// The state behind an Extension handle, and the runtime's operations on it. Private to the
// runtime: the public header shows the API only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kivext/extension.hpp>
#include <kivext/result.hpp>
#include <kivext/types.hpp>

#include "frame_output.hpp"
#include "mcp_registry.hpp"
#include "requests_in_flight.hpp"

namespace extproto {
struct EventInterceptFromHost;
struct ToolResultFromExt;
}  // namespace extproto

namespace kivext::detail {

class TaskPool;
class PanelQueues;
class McpMode;
class RequestStates;
class McpHttpServe;

struct ExtensionImpl {
  struct descTuple {
    std::string name;
    std::string desc;
    // A command registered with named arguments: they are MCP's alone; under the host the
    // command is announced by name and description as any other.
    bool declared = false;
    std::vector<PromptArgument> arguments = {};
  };
  struct toolDef {
    std::string name;
    std::string description;
    RawJSON schema;
    // MCP's alone, as the arguments above.
    ToolOptions options = {};
    std::string outputSchema = {};
  };

  ExtensionImpl(std::string name, std::string version, Options options, Streams streams);
  ~ExtensionImpl();
  ExtensionImpl(const ExtensionImpl&) = delete;
  ExtensionImpl& operator=(const ExtensionImpl&) = delete;

  // Encodes one frame record and writes it as one whole line through `output`; defined in
  // send.hpp, which the files that send include. sendReply is for the replies to requests,
  // whose write may be held back a little to go out with others (see FrameOutput).
  template <class FrameRecord>
  Status send(const FrameRecord& v);
  template <class FrameRecord>
  void sendReply(const FrameRecord& v);
  // Each takes the reply over, so a long one is not copied into its frame.
  void respond(const std::string& id, Response r);
  void respondTool(const std::string& id, ToolResult r);
  // Sends frame, whose last content block's text fill appends (tool_text.cpp).
  void sendToolText(const extproto::ToolResultFromExt& frame,
                    const std::function<void(ToolText&)>& fill);
  void dispatchIntercept(const extproto::EventInterceptFromHost& req);
  void logLine(std::string_view message) const;
  void setHost(HostInfo info);

  // Identity and streams: set by New, only read afterwards.
  const std::string name;
  const std::string version;
  const int in;
  const int out;     // written to only through `output`; for the real stdout, its private copy
  const int errOut;  // the diagnostic stream ("stderr" is a macro in C)
  const bool onRealStdout;  // made on fd 1, so `out` is the guarded duplicate
  const std::vector<std::string> caps;

  FrameOutput output;     // every frame goes out through it, whole and in order
  mutable std::mutex mu;  // the registry lock: guards everything from commands to announced
  std::unordered_map<std::string, CommandHandler> commands;
  std::vector<descTuple> descriptions;
  // The handlers of commands with named arguments, for an MCP client's prompts/get; under
  // the host `commands` holds one that fills the arguments from the command's text.
  std::unordered_map<std::string, PromptHandler> promptHandlers;
  std::unordered_map<std::string, ToolHandler> tools;
  std::vector<toolDef> toolDefs;
  std::unordered_map<std::string, EventHandler> eventHandlers;
  std::vector<std::string> eventNames;
  InterceptHandler interceptTool;
  ToolCallHandler interceptToolRich;
  bool interceptOn = false;
  TurnStartHandler interceptTurn;
  AssistantMessageHandler interceptAssistant;
  std::unordered_map<std::string, PanelKeyHandler> panelKeys;
  std::unordered_map<std::string, PanelCloseHandler> panelCloses;
  HostInfoHandler hostInfoHandler;
  // Set once Run has taken its announcement snapshot: what is registered after that is never
  // announced, and the registration says so on stderr.
  bool announced = false;
  McpRegistry mcpRegistry;  // under the registry lock too

  mutable std::mutex hostMu;  // guards host alone, so Host() never sees half a replacement
  HostInfo host;

  // Requests read and not yet finished, queued ones included. The end of a program waits on
  // it: WaitForTasks waits for none, and inFlight.WaitForProgress(timeout) returns as soon as
  // one finishes (or the timeout passes) with the number left, so a caller can wait while
  // requests make progress and give up after a stretch in which none finished.
  RequestsInFlight inFlight;

  std::shared_ptr<TaskPool> pool;       // runs handler tasks
  std::shared_ptr<PanelQueues> panels;  // keeps each panel's keys in order
  // Set by Run in MCP mode before anything is read or written, only read afterwards: the
  // mapping between the client and the runtime (mcp_mode.hpp); null under the host.
  std::shared_ptr<McpMode> mcp;
  // Set with mcp: the requests in flight that handlers' contexts are bound to
  // (request_states.hpp); null under the host, where a context is bound to no request.
  std::shared_ptr<RequestStates> requestStates;
  // Set with mcp when the extension serves Streamable HTTP itself (KIVEXT_MCP_HTTP): the
  // server, which the reader reads the clients' lines from, and which the end finishes.
  std::shared_ptr<McpHttpServe> mcpHttp;
};

}  // namespace kivext::detail
