// Extension::Run: the start-up sequence, then the reader loop until shutdown, the end of
// input or a read failure. The per-frame actions live in frame_dispatch.cpp.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kivext/extension.hpp>
#include <kivext/json/writer.hpp>
#include <kivext/wire_names.hpp>

#include "extension_impl.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/records.hpp"
#include "frame_dispatch.hpp"
#include "http_environment.hpp"
#include "mcp/mcp_mapping.hpp"
#include "mcp_http_serve.hpp"
#include "mcp_mode.hpp"
#include "reader_loop.hpp"
#include "request_states.hpp"
#include "send.hpp"
#include "task_pool.hpp"

namespace kivext {
namespace {

// What Run announces, copied in one hold of the registry lock.
struct announcement {
  std::vector<std::string> commandNames, commandDescs;
  std::vector<extproto::RegisterToolFromExt> tools;
  // What MCP clients get beside the frames' fields, one per command and per tool.
  std::vector<detail::ExtensionImpl::descTuple> commandsMcp;
  std::vector<detail::ExtensionImpl::toolDef> toolsMcp;
  std::vector<std::string> events;
  std::vector<std::string> intercepts;
};

// The resources, templates, completers and instructions, as the mapping keeps them; under the
// registry lock.
void addMcpRegistrations(const detail::McpRegistry& r, mcp::ExtensionInfo& info) {
  for (const detail::McpRegistry::resourceDef& d : r.resources) {
    info.resources.push_back(
        {d.info.Uri, d.info.Name, d.info.Title, d.info.Description, d.info.MimeType});
  }
  for (const detail::McpRegistry::templateDef& d : r.templates) {
    info.templates.push_back(
        {d.parsed, d.info.Name, d.info.Title, d.info.Description, d.info.MimeType});
  }
  for (const detail::McpRegistry::completerDef& d : r.completers) {
    info.completers.push_back({d.refType, d.refName, d.argument});
  }
  info.instructions = r.instructions;
  // Registrations after this reach the mapping as private frames (late_registration.hpp).
  info.listChanged = true;
}

// MCP mode: the announcement becomes what the mapping tells the client, and no start-up frame
// is written. Events and intercepts have no MCP counterpart, so nothing asks for them. Under the
// registry lock, so that a registration made meanwhile on another thread is either in the
// announcement or, once the mapping is in place, told to it.
void startMcp(detail::ExtensionImpl& m, const Extension& ext, announcement& ann,
              detail::McpHost host) {
  mcp::ExtensionInfo info;
  info.name = m.name;
  info.version = m.version;
  for (std::size_t i = 0; i < ann.commandNames.size(); ++i) {
    mcp::PromptInfo& p = info.prompts.emplace_back();
    p.name = std::move(ann.commandNames[i]);
    p.description = std::move(ann.commandDescs[i]);
    p.declared = ann.commandsMcp[i].declared;
    p.arguments = std::move(ann.commandsMcp[i].arguments);
  }
  for (std::size_t i = 0; i < ann.tools.size(); ++i) {
    extproto::RegisterToolFromExt& t = ann.tools[i];
    detail::ExtensionImpl::toolDef& extra = ann.toolsMcp[i];
    std::string scratch;
    if (Status schema =
            t.Schema.empty() ? Status{} : json::AppendCompact(scratch, t.Schema.bytes());
        !schema.ok()) {
      ext.Logf("tool %q not announced: its schema is not one JSON value: %v", t.Name,
               schema.error());
      continue;
    }
    std::string problem;
    std::string schema = mcp::InputSchemaFor(t.Schema.empty() ? "null" : t.Schema.bytes(), problem);
    if (!problem.empty()) {
      ext.Logf(
          "the schema of tool %q is no object schema (%s); it is announced as "
          "{\"type\":\"object\"}",
          t.Name, problem);
    }
    mcp::ToolInfo& tool = info.tools.emplace_back();
    tool.name = std::move(t.Name);
    tool.description = std::move(t.Description);
    tool.inputSchema = std::move(schema);
    tool.title = std::move(extra.options.Title);
    tool.annotations = extra.options.Annotations;
    tool.outputSchema = std::move(extra.outputSchema);
  }
  addMcpRegistrations(m.mcpRegistry, info);
  m.requestStates = std::make_shared<detail::RequestStates>();
  m.mcp = std::make_shared<detail::McpMode>(
      std::move(info), std::move(host), [&m](std::string_view line) { m.logLine(line); },
      [&m](std::string_view line) { detail::dispatchRequestFrame(m, line); });
  m.output.SetTransform(m.mcp.get());
  m.mcpRegistry.live = true;
}

// Serves the mapping over Streamable HTTP when http says so; after startMcp, outside the
// registry lock.
Status serveMcpHttp(detail::ExtensionImpl& m, const std::optional<kivext_mcp::HttpOptions>& http) {
  if (!http) return {};
  Result<std::unique_ptr<detail::McpHttpServe>> serve = detail::McpHttpServe::Start(
      *http, *m.mcp, m.out, [&m](std::string_view line) { m.logLine(line); });
  if (!serve.ok()) return serve.error();
  m.mcpHttp = std::move(*serve);
  // The one line a client or a test waits for, with the port the system chose for port 0.
  m.logLine("listening on " + m.mcpHttp->Url());
  return {};
}

}  // namespace

Status Extension::Run() {
  detail::ExtensionImpl& m = *impl_;
  Result<detail::Protocol> protocol = detail::protocolFromEnvironment();
  if (!protocol.ok()) return protocol.error();
  const bool mcpMode = *protocol == detail::Protocol::kMcp;
  if (!mcpMode) {
    const auto hello = extproto::MakeFrame<extproto::HelloFromExt>(m.name, m.version, m.caps);
    if (Status st = m.send(hello); !st.ok()) return st;
  }

  std::optional<detail::McpHost> mcpHost;
  std::optional<kivext_mcp::HttpOptions> mcpHttpOptions;
  if (mcpMode) {
    // Read on Run's thread, before any thread of the runtime's starts.
    Result<std::optional<kivext_mcp::HttpOptions>> http = kivext_mcp::HttpOptionsFromEnvironment(
        [](const char* name) { return std::getenv(name); });  // NOLINT(concurrency-mt-unsafe)
    if (!http.ok()) return http.error();
    mcpHttpOptions = std::move(*http);
    Result<detail::McpHost> host = detail::mcpHostFromEnvironment(m.name);
    if (!host.ok()) return host.error();
    mcpHost = std::move(*host);
  }

  announcement ann;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    for (const detail::ExtensionImpl::descTuple& d : m.descriptions) {
      ann.commandNames.push_back(d.name);
      ann.commandDescs.push_back(d.desc);
      if (mcpMode) ann.commandsMcp.push_back(d);
    }
    for (const detail::ExtensionImpl::toolDef& t : m.toolDefs) {
      ann.tools.push_back(
          extproto::MakeFrame<extproto::RegisterToolFromExt>(t.name, t.description, t.schema));
      if (mcpMode) ann.toolsMcp.push_back(t);
    }
    ann.events = m.eventNames;
    if (m.interceptOn) ann.intercepts.emplace_back(intercept::kToolCall);
    if (m.interceptTurn) ann.intercepts.emplace_back(intercept::kTurnStart);
    if (m.interceptAssistant) ann.intercepts.emplace_back(intercept::kAssistantMessage);
    m.announced = true;
    if (mcpMode) startMcp(m, *this, ann, std::move(*mcpHost));
  }
  if (mcpMode) {
    if (Status st = serveMcpHttp(m, mcpHttpOptions); !st.ok()) return st;
    Status st = detail::runReaderLoop(shared_from_this());
    // Nothing more is read: the server takes no new request, and the replies still to come
    // go out to their clients until the end finishes it.
    if (m.mcpHttp) m.mcpHttp->Stopping();
    return st;
  }

  // Failures of the frames after hello are dropped: the host may still work with the rest
  // (a tool whose schema cannot be encoded is the usual case).
  for (std::size_t i = 0; i < ann.commandNames.size(); ++i) {
    (void)m.send(extproto::MakeFrame<extproto::RegisterCommandFromExt>(
        std::move(ann.commandNames[i]), std::move(ann.commandDescs[i])));
  }
  for (const extproto::RegisterToolFromExt& t : ann.tools) {
    // A schema that is not one JSON value cannot be encoded, so the tool is not announced
    // (its handler still answers calls). Checked here, so the author learns why.
    std::string scratch;
    if (Status schema =
            t.Schema.empty() ? Status{} : json::AppendCompact(scratch, t.Schema.bytes());
        !schema.ok()) {
      Logf("tool %q not announced: its schema is not one JSON value: %v", t.Name, schema.error());
      continue;
    }
    (void)m.send(t);
  }
  if (!ann.events.empty() || !ann.intercepts.empty()) {
    (void)m.send(extproto::MakeFrame<extproto::SubscribeFromExt>(std::move(ann.events),
                                                                 std::move(ann.intercepts)));
  }
  (void)m.send(extproto::MakeFrame<extproto::ReadyFromExt>());

  // Tasks hold the handle as shared, so it outlives a Run that returns while they run.
  return detail::runReaderLoop(shared_from_this());
}

bool Extension::WaitForTasks(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  detail::ExtensionImpl& m = *impl_;
  for (;;) {
    // A task for which no thread could be started waits in the pool's queue; each pause
    // retries the start, so it runs even when no other request comes to start one.
    m.pool->RetryStart();
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return m.inFlight.Count() == 0;
    const auto pause =
        std::min<std::chrono::steady_clock::duration>(left, detail::kRetryStartPause);
    if (m.inFlight.WaitForNone(std::chrono::duration_cast<std::chrono::milliseconds>(pause))) {
      return true;
    }
  }
}

}  // namespace kivext
