// The extension handle: creation, registration, host information, diagnostics and the
// frames the handle sends itself. The reader loop lives in the run loop's own files.
#include <kivext/extension.hpp>
#include <kivext/wire_names.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>

#include <mutex>
#include <utility>

#include "extension_impl.hpp"
#include "extproto/record_tables.hpp"
#include "host_form.hpp"
#include "late_registration.hpp"
#include "mcp_mode.hpp"
#include "panel_queues.hpp"
#include "send.hpp"
#include "sys_io.hpp"
#include "task_pool.hpp"

namespace kivext {
namespace {

// A host that closes our stdout must show up as a failed write, not kill the process. Only
// the default action is replaced: a handler the program installed itself is left alone.
void ignoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      (void)signal(SIGPIPE, SIG_IGN);
    }
  });
}

// Caps the allocator's arenas. glibc gives each thread that allocates an arena of its own, up
// to eight per CPU, and an arena keeps what its thread freed: with up to MaxThreads handler
// threads each building large frames (a long list rendered, a file encoded), a flood of
// 6,000 todo_manage adds measured 108 MiB over idle against 8 MiB with four arenas, at the
// same speed. A program that chose its own (MALLOC_ARENA_MAX, GLIBC_TUNABLES) keeps it.
void capMallocArenasOnce() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr && std::getenv("GLIBC_TUNABLES") == nullptr) {
      (void)mallopt(M_ARENA_MAX, 4);
    }
  });
#endif
}

// Returns the descriptor that frames meant for the real stdout go to. The first call moves
// them to a private close-on-exec duplicate and points fd 1 at stderr, so that a handler or
// library that prints by mistake writes diagnostics, not bytes in the protocol, and a child
// the extension starts does not inherit the host's pipe. Once per process: every handle on
// stdout shares the duplicate, which lives as long as the process. When the move cannot be
// made the protocol stays on fd 1, unguarded but working.
//
// C stdio still takes fd 1 for a pipe or a file and buffers it fully, so a handler's printf
// would show only at the next flush or at the end, long after the reply it came before (in a
// full-screen host, once the screen is gone). Unbuffered, as stderr is, each print is on
// stderr when the call returns; the runtime itself never writes through stdio, so nothing of
// its own gets slower.
int protocolStdout() {
  static const int fd = [] {
    const int priv = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (priv < 0) return STDOUT_FILENO;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      close(priv);
      return STDOUT_FILENO;
    }
    // What stdio already held was printed before the guard; it goes to stderr now too.
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    return priv;
  }();
  return fd;
}

// An intercept registered after the announcement is consulted, but the host does not know to
// ask for it.
void logLateIntercept(const Extension& ext, const char* name) {
  ext.Logf("the %s intercept registered after Run announced the extension: not announced", name);
}

// The rich handler answers every tool call intercept, so a plain one beside it never runs.
void logUnusedPlainIntercept(const Extension& ext) {
  ext.Logf(
      "both tool_call intercept handlers are registered: the rich one answers, the plain "
      "one is unused");
}

}  // namespace

std::shared_ptr<Extension> New(std::string name, std::string version, Streams streams) {
  return New(std::move(name), std::move(version), Options{}, streams);
}

std::shared_ptr<Extension> New(std::string name, std::string version, Options options,
                               Streams streams) {
  ignoreSigpipeOnce();
  capMallocArenasOnce();
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<Extension>(new Extension(std::make_unique<detail::ExtensionImpl>(
      std::move(name), std::move(version), options, streams)));
}

Extension::Extension(std::unique_ptr<detail::ExtensionImpl> impl) : impl_(std::move(impl)) {}

Extension::~Extension() = default;

namespace detail {

ExtensionImpl& implOf(const Extension& e) noexcept {
  return *e.impl_;
}

void logLine(const Extension& e, std::string_view message) {
  implOf(e).logLine(message);
}

ExtensionImpl::ExtensionImpl(std::string nameArg, std::string versionArg, Options options,
                             Streams streams)
    : name(std::move(nameArg)),
      version(std::move(versionArg)),
      in(streams.in),
      out(streams.out == STDOUT_FILENO ? protocolStdout() : streams.out),
      errOut(streams.err),
      onRealStdout(streams.out == STDOUT_FILENO),
      caps{"commands", "tools", "events", "panels"},
      output(out),
      inFlight(options.MaxPendingRequests, options.MaxPendingBytes),
      pool(std::make_shared<TaskPool>(options.MaxThreads)),
      panels(std::make_shared<PanelQueues>(pool)) {}

// The streams given to New belong to the caller and stay open.
ExtensionImpl::~ExtensionImpl() = default;

}  // namespace detail

// ---- Registration: each holds the registry lock for its whole update and checks nothing.

void Extension::Command(const std::string& cmdName, const std::string& description,
                        CommandHandler fn) {
  detail::ExtensionImpl& m = *impl_;
  bool late, live;
  {
    std::lock_guard lock(m.mu);
    m.commands[cmdName] = std::move(fn);
    m.descriptions.push_back(detail::ExtensionImpl::descTuple{cmdName, description});
    late = m.announced;
    live = m.mcpRegistry.live;
  }
  // An MCP client's list can change while it runs; the host's cannot.
  if (late && live) detail::tellMappingOfCommand(m, cmdName, description, false, {});
  if (late && !live) {
    Logf("command %q registered after Run announced the extension: not announced", cmdName);
  }
}

void Extension::Command(const std::string& cmdName, const std::string& description,
                        std::vector<PromptArgument> arguments, PromptHandler fn) {
  detail::ExtensionImpl& m = *impl_;
  // Under the host the command gets one text, which fills the arguments.
  CommandHandler fromText;
  if (fn) {
    fromText = [arguments, fn](const std::string& text) -> Response {
      Result<PromptArgs> args = PromptArgsFromText(arguments, text);
      if (!args.ok()) return Errorf("%s", args.error().message);
      return fn(*args);
    };
  }
  bool late, live;
  std::vector<PromptArgument> argumentsCopy;
  {
    std::lock_guard lock(m.mu);
    m.commands[cmdName] = std::move(fromText);
    m.promptHandlers[cmdName] = std::move(fn);
    if (m.mcpRegistry.live) argumentsCopy = arguments;
    m.descriptions.push_back(
        detail::ExtensionImpl::descTuple{cmdName, description, true, std::move(arguments)});
    late = m.announced;
    live = m.mcpRegistry.live;
  }
  if (late && live) detail::tellMappingOfCommand(m, cmdName, description, true, argumentsCopy);
  if (late && !live) {
    Logf("command %q registered after Run announced the extension: not announced", cmdName);
  }
}

void Extension::Tool(const std::string& toolName, const std::string& description, RawJSON schema,
                     ToolHandler fn) {
  registerTool(toolName, description, ToolOptions{}, std::move(schema), {}, std::move(fn));
}

void Extension::Tool(const std::string& toolName, const std::string& description,
                     const ToolOptions& options, RawJSON schema, ToolHandler fn) {
  registerTool(toolName, description, options, std::move(schema), {}, std::move(fn));
}

void Extension::registerTool(const std::string& toolName, const std::string& description,
                             const ToolOptions& options, RawJSON schema, std::string outputSchema,
                             ToolHandler fn) {
  detail::ExtensionImpl& m = *impl_;
  RawJSON schemaCopy;
  std::string outputSchemaCopy;
  bool late, live;
  {
    std::lock_guard lock(m.mu);
    m.tools[toolName] = std::move(fn);
    if (m.mcpRegistry.live) {
      schemaCopy = schema;
      outputSchemaCopy = outputSchema;
    }
    m.toolDefs.push_back(detail::ExtensionImpl::toolDef{toolName, description, std::move(schema),
                                                        options, std::move(outputSchema)});
    late = m.announced;
    live = m.mcpRegistry.live;
  }
  if (late && live) {
    detail::tellMappingOfTool(m, toolName, description, schemaCopy, options, outputSchemaCopy);
  }
  if (late && !live) {
    Logf("tool %q registered after Run announced the extension: not announced", toolName);
  }
}

void Extension::OnPanelKey(const std::string& panelID, PanelKeyHandler onKey,
                           PanelCloseHandler onClose) {
  detail::ExtensionImpl& m = *impl_;
  std::lock_guard lock(m.mu);
  if (onKey) m.panelKeys[panelID] = std::move(onKey);
  if (onClose) m.panelCloses[panelID] = std::move(onClose);
}

void Extension::OnEvent(const std::string& eventName, EventHandler fn) {
  detail::ExtensionImpl& m = *impl_;
  bool late;
  {
    std::lock_guard lock(m.mu);
    // A second registration replaces the handler; the name is subscribed to once.
    const bool known = m.eventHandlers.count(eventName) != 0;
    m.eventHandlers[eventName] = std::move(fn);
    if (!known) m.eventNames.push_back(eventName);
    late = m.announced && !known;
  }
  if (late) {
    Logf("event %q registered after Run announced the extension: not subscribed", eventName);
  }
}

void Extension::InterceptToolCall(InterceptHandler fn) {
  detail::ExtensionImpl& m = *impl_;
  bool late;
  bool both;
  {
    std::lock_guard lock(m.mu);
    m.interceptTool = std::move(fn);
    late = m.announced && !m.interceptOn;
    m.interceptOn = true;
    both = m.interceptTool && m.interceptToolRich;
  }
  if (late) logLateIntercept(*this, intercept::kToolCall);
  if (both) logUnusedPlainIntercept(*this);
}

void Extension::InterceptToolCallRich(ToolCallHandler fn) {
  detail::ExtensionImpl& m = *impl_;
  bool late;
  bool both;
  {
    std::lock_guard lock(m.mu);
    m.interceptToolRich = std::move(fn);
    late = m.announced && !m.interceptOn;
    m.interceptOn = true;
    both = m.interceptTool && m.interceptToolRich;
  }
  if (late) logLateIntercept(*this, intercept::kToolCall);
  if (both) logUnusedPlainIntercept(*this);
}

void Extension::InterceptTurnStart(TurnStartHandler fn) {
  detail::ExtensionImpl& m = *impl_;
  bool late;
  {
    std::lock_guard lock(m.mu);
    late = m.announced && !m.interceptTurn && fn;
    m.interceptTurn = std::move(fn);
  }
  if (late) logLateIntercept(*this, intercept::kTurnStart);
}

void Extension::InterceptAssistantMessage(AssistantMessageHandler fn) {
  detail::ExtensionImpl& m = *impl_;
  bool late;
  {
    std::lock_guard lock(m.mu);
    late = m.announced && !m.interceptAssistant && fn;
    m.interceptAssistant = std::move(fn);
  }
  if (late) logLateIntercept(*this, intercept::kAssistantMessage);
}

void Extension::OnHostInfo(HostInfoHandler fn) {
  detail::ExtensionImpl& m = *impl_;
  std::lock_guard lock(m.mu);
  m.hostInfoHandler = std::move(fn);
}

// ---- Host information: replaced whole and copied whole under its own lock.

HostInfo Extension::Host() const {
  std::lock_guard lock(impl_->hostMu);
  return impl_->host;
}

void detail::ExtensionImpl::setHost(HostInfo info) {
  std::lock_guard lock(hostMu);
  host = std::move(info);
}

// ---- Diagnostics and outbound frames.

void detail::ExtensionImpl::logLine(std::string_view message) const {
  // The line is built first and handed over in one piece, so concurrent diagnostic lines
  // don't interleave without needing a lock. The name is joined as text, never as format.
  std::string line;
  line.reserve(name.size() + message.size() + 4);
  line += '[';
  line += name;
  line += "] ";
  line += message;
  line += '\n';
  (void)detail::writeAll(errOut, line);
}

void Extension::Notify(const std::string& level, const std::string& message) {
  extproto::NotifyFromExt f;
  f.Type = extproto::kTypeOf<extproto::NotifyFromExt>;
  f.Level = level;
  f.Message = message;
  (void)impl_->send(f);
}

Status Extension::RenderPanel(const std::string& panelID, const std::string& title,
                              const std::vector<std::string>& lines, const std::string& footer) {
  return RenderPanel(panelID, title, std::vector<std::string>(lines), footer);
}

Status Extension::RenderPanel(const std::string& panelID, const std::string& title,
                              std::vector<std::string>&& lines, const std::string& footer) {
  extproto::PanelRenderFromExt f;
  f.Type = extproto::kTypeOf<extproto::PanelRenderFromExt>;
  f.PanelID = panelID;
  f.Title = title;
  f.Lines = std::move(lines);
  f.Footer = footer;
  return impl_->send(f);
}

void Extension::ClosePanel(const std::string& panelID) {
  (void)panelID;
}

void detail::ExtensionImpl::respond(const std::string& id, Response r) {
  if (!mcp) toHostResponse(r);
  extproto::CommandResponseFromExt f = extproto::ToFrame(std::move(r));
  f.ID = id;
  if (f.Action.empty()) f.Action = action::kNoop;
  sendReply(f);
}

void detail::ExtensionImpl::respondTool(const std::string& id, ToolResult r) {
  // The fill is not carried by the frame: its text goes into one more block as it is sent.
  const std::function<void(ToolText&)> fill = std::move(r.TextFill);
  RawJSON structured = std::move(r.StructuredContent);
  if (!mcp) toHostBlocks(r.Content);
  extproto::ToolResultFromExt f = extproto::ToFrame(std::move(r));
  f.ID = id;
  // Structured content goes beside whole content only (a result with a fill has none).
  if (mcp && !structured.empty()) {
    if (fill) {
      logLine("the structured content of a tool result with a text fill is not sent");
    } else if (mcp->WriteStructuredToolReply(f, structured.bytes(), output)) {
      return;
    }
  }
  if (fill) {
    f.Content->push_back(Text(""));
    sendToolText(f, fill);
    return;
  }
  // In MCP mode the result is mapped from the record, not written as a frame and read back.
  if (mcp && mcp->WriteToolReply(f, output)) return;
  sendReply(f);
}

}  // namespace kivext
