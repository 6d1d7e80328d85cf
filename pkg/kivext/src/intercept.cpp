// dispatchIntercept: turns the decision of the intercept handler for a request into its one
// event_intercept_response. Runs on a task of its own for every decoded request.
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include <kivext/extension.hpp>
#include <kivext/format.hpp>
#include <kivext/json/writer.hpp>
#include <kivext/wire_names.hpp>

#include "abort_catch.hpp"
#include "extension_impl.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/records.hpp"
#include "send.hpp"

namespace kivext::detail {
namespace {

using InterceptResponse = extproto::EventInterceptResponseFromExt;

// Each decision goes into the response by its mirror table; what the rules below leave out is
// cleared afterwards. The response's id is set by the caller.

// The rich handler, when set, is the only one asked.
void decideToolCall(const ExtensionImpl& impl, const ToolCallHandler& rich,
                    const InterceptHandler& plain, const extproto::EventInterceptFromHost& req,
                    InterceptResponse& resp) {
  if (rich) {
    resp = extproto::ToFrame(rich(req.ToolName, req.ToolArgs));
    // Arguments that are not one JSON value are left out: the host gets the call as it was,
    // and the decision's reason still goes out. An author who sanitises arguments must learn
    // that the sanitising did not take, hence the diagnostic line.
    if (resp.Block) {
      resp.ModifiedArgs = RawJSON();
    } else if (!resp.ModifiedArgs.empty()) {
      std::string scratch;
      if (Status st = json::AppendCompact(scratch, resp.ModifiedArgs.bytes()); !st.ok()) {
        resp.ModifiedArgs = RawJSON();
        impl.logLine(
            Format("tool-call intercept for %q: modified arguments are not one JSON "
                   "value, sent without them: %v",
                   req.ToolName, st.error()));
      }
    }
  } else if (plain) {
    InterceptVerdict v = plain(req.ToolName, req.ToolArgs);
    resp.Block = !v.Allow;
    resp.Reason = std::move(v.Reason);
  }
}

void decideAssistant(const AssistantMessageHandler& fn, const extproto::EventInterceptFromHost& req,
                     InterceptResponse& resp) {
  if (!fn) return;
  resp = extproto::ToFrame(fn(req.Text));
  // A replacement goes out only when the message is let through and it changes the message.
  if (resp.Block || resp.ReplaceText == req.Text) resp.ReplaceText.clear();
}

}  // namespace

void ExtensionImpl::dispatchIntercept(const extproto::EventInterceptFromHost& req) {
  // With no handler for the event the response keeps only its type and id: allowed.
  InterceptResponse resp = extproto::MakeFrame<InterceptResponse>();
  const auto abort = catchAbort([&] {
    if (req.Event == intercept::kToolCall) {
      ToolCallHandler rich;
      InterceptHandler plain;
      {
        std::lock_guard<std::mutex> lock(mu);
        rich = interceptToolRich;
        plain = interceptTool;
      }
      decideToolCall(*this, rich, plain, req, resp);
    } else if (req.Event == intercept::kTurnStart) {
      TurnStartHandler fn;
      {
        std::lock_guard<std::mutex> lock(mu);
        fn = interceptTurn;
      }
      if (fn) resp = extproto::ToFrame(fn(req.Step));
    } else if (req.Event == intercept::kAssistantMessage) {
      AssistantMessageHandler fn;
      {
        std::lock_guard<std::mutex> lock(mu);
        fn = interceptAssistant;
      }
      decideAssistant(fn, req, resp);
    }
  });
  if (abort) {
    // An aborted handler blocks: letting through what it was asked to judge would be a guess.
    resp = extproto::MakeFrame<InterceptResponse>();
    resp.Block = true;
    resp.Reason = Format("intercept panic: %v", *abort);
  }
  resp.ID = req.ID;
  sendReply(resp);
}

}  // namespace kivext::detail
