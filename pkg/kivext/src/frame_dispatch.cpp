// The reader's per-frame work: decode, look up one table entry under the registry lock, then
// act at once (hello_ack, events, no-handler replies, shutdown) or make a task (commands,
// tools, intercepts, panel keys and closes). A task owns copies of what it needs, since the
// line's bytes are reused as soon as the next line is read.
#include "frame_dispatch.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <kivext/replies.hpp>

#include "abort_catch.hpp"
#include "extension_impl.hpp"
#include "extproto/extproto.hpp"
#include "extproto/mcp_request_frames.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/records.hpp"
#include "panel_queues.hpp"
#include "release_memory.hpp"
#include "request_scope.hpp"
#include "request_states.hpp"
#include "resource_dispatch.hpp"
#include "send.hpp"

namespace kivext::detail {
namespace {

using Task = std::function<void()>;

// Returns the handler stored under key, copied under the registry lock, or an empty one.
template <class Map>
typename Map::mapped_type lookup(std::mutex& mu, const Map& table, const std::string& key) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = table.find(key);
  return it == table.end() ? typename Map::mapped_type{} : it->second;
}

// Counts a request in flight and returns its work wrapped so that it counts itself finished
// once the work and its captures are gone. `bytes` is the request's line length, which is
// about what its copies hold.
Task inFlight(const std::shared_ptr<Extension>& self, std::size_t bytes, Task work) {
  implOf(*self).inFlight.Add(bytes);
  return [self, bytes, work = std::move(work)]() mutable {
    runGuarded(work);
    implOf(*self).inFlight.Done(bytes);
  };
}

// What the envelope's pass gave: the frame, and where the line's members stand, from which
// the record's pass takes the rest without reading the line again.
struct Envelope {
  extproto::Frame frame;
  extproto::LineMembers members;
};

template <class Record>
Result<Record> record(std::string_view line, Envelope& e) {
  return extproto::DecodeMembers<Record>(line, e.members, std::move(e.frame));
}

// A frame whose second decoding fails is dropped without a word: the envelope was fine, so
// the host meant this kind, and an answer built from half a record would be a guess.

void helloAck(ExtensionImpl& impl, std::string_view line, Envelope& m) {
  Result<extproto::HelloAckFromHost> ack = record<extproto::HelloAckFromHost>(line, m);
  if (!ack.ok()) return;
  HostInfo info = extproto::FromFrame<HostInfo>(std::move(*ack));
  HostInfoHandler fn;
  {
    std::lock_guard<std::mutex> lock(impl.mu);
    fn = impl.hostInfoHandler;
  }
  impl.setHost(info);
  // On the reading thread like an event, so it has run before any later frame is handled.
  if (!fn) return;
  if (auto abort = catchAbort([&] { fn(info); })) {
    impl.logLine(Format("host info handler panicked: %v", *abort));
  }
}

Task commandInvoked(const std::shared_ptr<Extension>& self, ExtensionImpl& impl,
                    std::string_view line, Envelope& m) {
  Result<extproto::CommandInvokedFromHost> req = record<extproto::CommandInvokedFromHost>(line, m);
  if (!req.ok()) return {};
  CommandHandler fn = lookup(impl.mu, impl.commands, req->Name);
  if (!fn) {
    impl.respond(req->ID, Errorf("no handler for /%s", req->Name));
    return {};
  }
  std::shared_ptr<RequestState> state = openRequest(impl, req->ID);
  return inFlight(self, line.size(),
                  [self, fn = std::move(fn), id = std::move(req->ID), args = std::move(req->Args),
                   state = std::move(state)] {
                    Response r;
                    if (auto abort = catchAbort(
                            [&] { r = withContext(self, state, [&] { return fn(args); }); })) {
                      r = Errorf("panic: %v", *abort);
                    }
                    const std::size_t bytes = replyTextBytes(r);
                    implOf(*self).respond(id, std::move(r));
                    releaseFreedMemoryAfter(bytes);
                  });
}

// MCP mode's prompts/get of a command with named arguments, which the mapping checked: the
// arguments come by name, and the reply is the command's.
Task promptGet(const std::shared_ptr<Extension>& self, ExtensionImpl& impl, std::string_view line) {
  Result<extproto::McpPromptGetFromClient> req =
      extproto::Decode<extproto::McpPromptGetFromClient>(line);
  if (!req.ok()) return {};
  PromptHandler fn = lookup(impl.mu, impl.promptHandlers, req->Name);
  if (!fn) {
    impl.respond(req->ID, Errorf("no handler for /%s", req->Name));
    return {};
  }
  std::vector<std::pair<std::string, std::string>> values;
  values.reserve(req->Arguments.size());
  for (extproto::McpPromptArgument& a : req->Arguments) {
    values.emplace_back(std::move(a.Name), std::move(a.Value));
  }
  std::shared_ptr<RequestState> state = openRequest(impl, req->ID);
  return inFlight(self, line.size(),
                  [self, fn = std::move(fn), id = std::move(req->ID),
                   args = PromptArgs(std::move(values)), state = std::move(state)] {
                    Response r;
                    if (auto abort = catchAbort(
                            [&] { r = withContext(self, state, [&] { return fn(args); }); })) {
                      r = Errorf("panic: %v", *abort);
                    }
                    implOf(*self).respond(id, std::move(r));
                  });
}

// `lineBytes`: the length of the call's line, or of the line it stands for.
Task toolTask(const std::shared_ptr<Extension>& self, ExtensionImpl& impl,
              extproto::ToolCallFromHost& req, std::size_t lineBytes) {
  ToolHandler fn = lookup(impl.mu, impl.tools, req.Name);
  if (!fn) {
    impl.respondTool(req.ID, TextErrorResult(Format("no handler for tool %q", req.Name)));
    return {};
  }
  std::shared_ptr<RequestState> state = openRequest(impl, req.ID);
  return inFlight(self, lineBytes,
                  [self, fn = std::move(fn), id = std::move(req.ID), args = std::move(req.Args),
                   state = std::move(state)] {
                    ToolResult r;
                    if (auto abort = catchAbort(
                            [&] { r = withContext(self, state, [&] { return fn(args); }); })) {
                      r = TextErrorResult(Format("panic: %v", *abort));
                    }
                    const std::size_t bytes = replyTextBytes(r);
                    implOf(*self).respondTool(id, std::move(r));
                    releaseFreedMemoryAfter(bytes);
                  });
}

Task toolCall(const std::shared_ptr<Extension>& self, ExtensionImpl& impl, std::string_view line,
              Envelope& m) {
  Result<extproto::ToolCallFromHost> req = record<extproto::ToolCallFromHost>(line, m);
  if (!req.ok()) return {};
  return toolTask(self, impl, *req, line.size());
}

// Event handlers run here on the reading thread, one at a time and in frame order; a slow
// one delays every later frame, which is the price of that order.
void event(const Extension& ext, ExtensionImpl& impl, std::string_view line, Envelope& m) {
  Result<extproto::EventFromHost> req = record<extproto::EventFromHost>(line, m);
  if (!req.ok()) return;
  EventHandler fn = lookup(impl.mu, impl.eventHandlers, req->Event);
  if (!fn) return;
  const Event ev = extproto::FromFrame<Event>(std::move(*req));
  if (auto abort = catchAbort([&] { fn(ev); })) {
    ext.Logf("event %s handler panicked: %v", ev.Name, *abort);
  }
}

// Every decoded intercept request gets a task and one response; dispatchIntercept looks up
// the handlers itself and catches their aborts.
Task eventIntercept(const std::shared_ptr<Extension>& self, std::string_view line, Envelope& m) {
  Result<extproto::EventInterceptFromHost> req = record<extproto::EventInterceptFromHost>(line, m);
  if (!req.ok()) return {};
  return inFlight(self, line.size(),
                  [self, r = std::move(*req)] { implOf(*self).dispatchIntercept(r); });
}

// Keys and closes of one panel share that panel's queue, so they run one at a time in
// arrival order. Each one counts in flight while it waits there; the task returned, if any,
// is the panel's drain, which none was running yet.
Task panelWork(const std::shared_ptr<Extension>& self, std::size_t bytes,
               const std::string& panelID, Task work) {
  return implOf(*self).panels->Enqueue(panelID, inFlight(self, bytes, std::move(work)));
}

// A key or close handler that throws is reported, and the panel's next item runs.
Task panelKey(const std::shared_ptr<Extension>& self, ExtensionImpl& impl, std::string_view line,
              Envelope& m) {
  Result<extproto::PanelKeyFromHost> req = record<extproto::PanelKeyFromHost>(line, m);
  if (!req.ok()) return {};
  PanelKeyHandler fn = lookup(impl.mu, impl.panelKeys, req->PanelID);
  if (!fn) return {};
  const std::string panelID = req->PanelID;
  return panelWork(
      self, line.size(), panelID,
      [self, fn = std::move(fn), panelID, key = std::move(req->Key), text = std::move(req->Text)] {
        if (auto abort = catchAbort([&] { fn(key, text); })) {
          self->Logf("panel %s key handler panicked: %v", panelID, *abort);
        }
      });
}

Task panelClose(const std::shared_ptr<Extension>& self, ExtensionImpl& impl, std::string_view line,
                Envelope& m) {
  Result<extproto::PanelCloseFromHost> req = record<extproto::PanelCloseFromHost>(line, m);
  if (!req.ok()) return {};
  PanelCloseHandler fn = lookup(impl.mu, impl.panelCloses, req->PanelID);
  if (!fn) return {};
  const std::string panelID = req->PanelID;
  return panelWork(self, line.size(), panelID, [self, fn = std::move(fn), panelID] {
    if (auto abort = catchAbort([&] { fn(); })) {
      self->Logf("panel %s close handler panicked: %v", panelID, *abort);
    }
  });
}

// MCP mode's private frames toward the runtime: the client cancelled a request, or answered
// a question. Taken at once on the reading thread (they only wake a waiting handler).
void requestFrame(ExtensionImpl& impl, std::string_view type, std::string_view line) {
  if (type == extproto::kMcpCancelledType) {
    if (auto c = extproto::DecodeMcpCancelled(line); c) impl.requestStates->Cancel(c->ID);
    return;
  }
  if (auto r = extproto::DecodeMcpClientResponse(line); r) {
    impl.requestStates->Answer(std::move(*r));
  }
}

}  // namespace

void dispatchRequestFrame(ExtensionImpl& impl, std::string_view line) {
  Envelope m;
  Result<extproto::Frame> frame = extproto::DecodeEnvelope(line, m.members);
  if (!frame.ok() || !impl.requestStates) return;
  requestFrame(impl, frame->Type, line);
}

Dispatched dispatchLine(const std::shared_ptr<Extension>& self, std::string_view line) {
  ExtensionImpl& impl = implOf(*self);
  // The envelope's pass notes where each member stands, so the record's pass reads the line
  // only where its members are.
  Envelope m;
  Result<extproto::Frame> frame = extproto::DecodeEnvelope(line, m.members);
  if (!frame.ok()) {
    self->Logf("malformed frame from host: %v", frame.error());
    return {};
  }
  m.frame = std::move(*frame);
  const std::string type = m.frame.Type;  // a copy: the record's pass takes the frame's
  Dispatched d;
  if (type == extproto::kTypeOf<extproto::HelloAckFromHost>) {
    helloAck(impl, line, m);
  } else if (type == extproto::kTypeOf<extproto::CommandInvokedFromHost>) {
    d.task = commandInvoked(self, impl, line, m);
  } else if (type == extproto::kTypeOf<extproto::ToolCallFromHost>) {
    d.task = toolCall(self, impl, line, m);
  } else if (type == extproto::kTypeOf<extproto::EventFromHost>) {
    event(*self, impl, line, m);
  } else if (type == extproto::kTypeOf<extproto::EventInterceptFromHost>) {
    d.task = eventIntercept(self, line, m);
  } else if (type == extproto::kTypeOf<extproto::PanelKeyFromHost>) {
    d.task = panelKey(self, impl, line, m);
  } else if (type == extproto::kTypeOf<extproto::PanelCloseFromHost>) {
    d.task = panelClose(self, impl, line, m);
  } else if (impl.mcp && impl.requestStates &&
             (type == extproto::kMcpCancelledType || type == extproto::kMcpClientResponseType)) {
    // Known only in MCP mode: under the host they stay unknown frame types.
    requestFrame(impl, type, line);
  } else if (impl.mcp && type == extproto::kTypeOf<extproto::McpPromptGetFromClient>) {
    d.task = promptGet(self, impl, line);
  } else if (type == extproto::kShutdownType) {
    // Answered whether or not the ack can be written; running tasks are not waited for.
    (void)impl.send(extproto::MakeFrame<extproto::ShutdownAckFromExt>());
    d.next = Dispatched::Next::kStop;
  } else if (impl.mcp && dispatchResourceFrame(self, type, line, d)) {
    // MCP mode's private frames; under the host they are unknown, as any other.
  } else {
    self->Logf("unknown frame type %q", type);
  }
  return d;
}

Task countedTask(const std::shared_ptr<Extension>& self, std::size_t bytes, Task work) {
  return inFlight(self, bytes, std::move(work));
}

Dispatched dispatchToolCall(const std::shared_ptr<Extension>& self,
                            extproto::ToolCallFromHost call) {
  // About the length of the line the record stands for, as the requests in flight count it.
  const std::size_t bytes = call.ID.size() + call.Name.size() + call.Args.bytes().size() + 40;
  Dispatched d;
  d.task = toolTask(self, implOf(*self), call, bytes);
  return d;
}

}  // namespace kivext::detail
