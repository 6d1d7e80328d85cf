// The reader loop's per-frame work: decode, look up one table entry under the registry lock,
// then act on the reader loop (hello_ack, events, no-handler replies, shutdown) or start a
// task (commands, tools, intercepts, panel keys and closes). A task owns copies of what it
// needs, since the line's bytes are reused as soon as the next line is read.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>

#include "extproto/extproto.hpp"
#include "extproto/records.hpp"
#include "frame_dispatch.hpp"
#include "panel_queues.hpp"
#include "reader_loop.hpp"
#include "send.hpp"
#include "task_pool.hpp"

namespace kivext {
namespace {

// A thrown value that is not a std::exception has no text of its own; this is its text.
constexpr const char* kUnknownAbort = "unknown exception";

// Returns the handler stored under key, copied under the registry lock, or an empty one.
template <class Map>
typename Map::mapped_type lookup(std::mutex& mu, const Map& table, const std::string& key) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = table.find(key);
  return it == table.end() ? typename Map::mapped_type{} : it->second;
}

}  // namespace

// Queues a key or close behind its panel's earlier ones, and starts the panel's drain when
// none runs.
void Extension::frameDispatch::startPanelWork(Extension& ext, const std::string& panelID,
                                              std::function<void()> work) {
  if (std::function<void()> drain = ext.panels->Enqueue(panelID, std::move(work))) {
    readerLoop::startTask(ext, std::move(drain));
  }
}

Extension::frameDispatch::Next Extension::frameDispatch::line(
    const std::shared_ptr<Extension>& self, std::string_view line) {
  Extension& ext = *self;
  Result<extproto::Frame> frame = extproto::Decode<extproto::Frame>(line);
  if (!frame.ok()) {
    ext.Logf("malformed frame from host: %v", frame.error());
    return Next::kRead;
  }
  const std::string& type = frame->Type;
  if (type == "hello_ack") {
    helloAck(ext, line);
  } else if (type == "command_invoked") {
    commandInvoked(self, line);
  } else if (type == "tool_call") {
    toolCall(self, line);
  } else if (type == "event") {
    event(ext, line);
  } else if (type == "event_intercept") {
    eventIntercept(self, line);
  } else if (type == "panel_key") {
    panelKey(self, line);
  } else if (type == "panel_close") {
    panelClose(self, line);
  } else if (type == "shutdown") {
    // Answered whether or not the ack can be written; running tasks are not waited for.
    (void)ext.send(extproto::ShutdownAckFromExt{"shutdown_ack"});
    return Next::kStop;
  } else {
    ext.Logf("unknown frame type %q", type);
  }
  return Next::kRead;
}

// A frame whose second decoding fails is dropped without a word: the envelope was fine, so
// the host meant this kind, and an answer built from half a record would be a guess.

void Extension::frameDispatch::helloAck(Extension& ext, std::string_view line) {
  Result<extproto::HelloAckFromHost> ack = extproto::Decode<extproto::HelloAckFromHost>(line);
  if (!ack.ok()) return;
  extproto::HelloAckFromHost& a = *ack;
  ext.setHost(HostInfo{a.ProtocolVersion, std::move(a.KivVersion), std::move(a.Provider),
                       std::move(a.Model), std::move(a.CWD), std::move(a.ExtensionDir),
                       std::move(a.DataDir)});
}

void Extension::frameDispatch::commandInvoked(const std::shared_ptr<Extension>& self,
                                              std::string_view line) {
  Result<extproto::CommandInvokedFromHost> req =
      extproto::Decode<extproto::CommandInvokedFromHost>(line);
  if (!req.ok()) return;
  Extension& ext = *self;
  CommandHandler fn = lookup(ext.mu, ext.commands, req->Name);
  if (!fn) {
    ext.respond(req->ID, Errorf("no handler for /%s", req->Name));
    return;
  }
  readerLoop::startTask(
      ext, [self, fn = std::move(fn), id = std::move(req->ID), args = std::move(req->Args)] {
        Response r;
        try {
          r = fn(args);
        } catch (const std::exception& e) {
          r = Errorf("panic: %v", e.what());
        } catch (...) {
          r = Errorf("panic: %v", kUnknownAbort);
        }
        self->respond(id, r);
      });
}

void Extension::frameDispatch::toolCall(const std::shared_ptr<Extension>& self,
                                        std::string_view line) {
  Result<extproto::ToolCallFromHost> req = extproto::Decode<extproto::ToolCallFromHost>(line);
  if (!req.ok()) return;
  Extension& ext = *self;
  ToolHandler fn = lookup(ext.mu, ext.tools, req->Name);
  if (!fn) {
    ext.respondTool(req->ID, TextErrorResult(Format("no handler for tool %q", req->Name)));
    return;
  }
  readerLoop::startTask(
      ext, [self, fn = std::move(fn), id = std::move(req->ID), args = std::move(req->Args)] {
        ToolResult r;
        try {
          r = fn(args);
        } catch (const std::exception& e) {
          r = TextErrorResult(Format("panic: %v", e.what()));
        } catch (...) {
          r = TextErrorResult(Format("panic: %v", kUnknownAbort));
        }
        self->respondTool(id, r);
      });
}

// Event handlers run here on the reader loop, one at a time and in frame order; a slow one
// delays every later frame, which is the price of that order.
void Extension::frameDispatch::event(Extension& ext, std::string_view line) {
  Result<extproto::EventFromHost> req = extproto::Decode<extproto::EventFromHost>(line);
  if (!req.ok()) return;
  extproto::EventFromHost& f = *req;
  EventHandler fn = lookup(ext.mu, ext.eventHandlers, f.Event);
  if (!fn) return;
  const Event ev{std::move(f.Event),    f.Step,
                 std::move(f.Stop),     std::move(f.Error),
                 std::move(f.ToolID),   std::move(f.ToolName),
                 std::move(f.ToolArgs), std::move(f.Text)};
  try {
    fn(ev);
  } catch (const std::exception& e) {
    ext.Logf("event %s handler panicked: %v", ev.Name, e.what());
  } catch (...) {
    ext.Logf("event %s handler panicked: %v", ev.Name, kUnknownAbort);
  }
}

// Every decoded intercept request gets a task and one response; dispatchIntercept looks up
// the handlers itself and catches their aborts.
void Extension::frameDispatch::eventIntercept(const std::shared_ptr<Extension>& self,
                                              std::string_view line) {
  Result<extproto::EventInterceptFromHost> req =
      extproto::Decode<extproto::EventInterceptFromHost>(line);
  if (!req.ok()) return;
  readerLoop::startTask(*self, [self, r = std::move(*req)] { self->dispatchIntercept(r); });
}

// Keys and closes of one panel share that panel's queue, so they run one at a time in
// arrival order; a handler that throws is reported and the panel's next item runs.
void Extension::frameDispatch::panelKey(const std::shared_ptr<Extension>& self,
                                        std::string_view line) {
  Result<extproto::PanelKeyFromHost> req = extproto::Decode<extproto::PanelKeyFromHost>(line);
  if (!req.ok()) return;
  Extension& ext = *self;
  PanelKeyHandler fn = lookup(ext.mu, ext.panelKeys, req->PanelID);
  if (!fn) return;
  const std::string panelID = req->PanelID;
  startPanelWork(
      ext, panelID,
      [self, fn = std::move(fn), panelID, key = std::move(req->Key), text = std::move(req->Text)] {
        try {
          fn(key, text);
        } catch (const std::exception& e) {
          self->Logf("panel %s key handler panicked: %v", panelID, e.what());
        } catch (...) {
          self->Logf("panel %s key handler panicked: %v", panelID, kUnknownAbort);
        }
      });
}

void Extension::frameDispatch::panelClose(const std::shared_ptr<Extension>& self,
                                          std::string_view line) {
  Result<extproto::PanelCloseFromHost> req = extproto::Decode<extproto::PanelCloseFromHost>(line);
  if (!req.ok()) return;
  Extension& ext = *self;
  PanelCloseHandler fn = lookup(ext.mu, ext.panelCloses, req->PanelID);
  if (!fn) return;
  const std::string panelID = req->PanelID;
  startPanelWork(ext, panelID, [self, fn = std::move(fn), panelID] {
    try {
      fn();
    } catch (const std::exception& e) {
      self->Logf("panel %s close handler panicked: %v", panelID, e.what());
    } catch (...) {
      self->Logf("panel %s close handler panicked: %v", panelID, kUnknownAbort);
    }
  });
}

}  // namespace kivext
