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

// The rich handler, when set, is the only one asked.
void decideToolCall(const ExtensionImpl& impl, const ToolCallHandler& rich,
                    const InterceptHandler& plain, const extproto::EventInterceptFromHost& req,
                    InterceptResponse& resp) {
  if (rich) {
    ToolCallDecision d = rich(req.ToolName, req.ToolArgs);
    resp.Block = d.Block;
    resp.Reason = std::move(d.Reason);
    // Arguments that are not one JSON value are left out: the host gets the call as it was,
    // and the decision's reason still goes out. An author who sanitises arguments must learn
    // that the sanitising did not take, hence the diagnostic line.
    if (!d.Block && !d.ModifiedArgs.empty()) {
      std::string scratch;
      if (Status st = json::AppendCompact(scratch, d.ModifiedArgs.bytes()); st.ok()) {
        resp.ModifiedArgs = std::move(d.ModifiedArgs);
      } else {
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
  AssistantMessageDecision d = fn(req.Text);
  resp.Block = d.Block;
  resp.Reason = std::move(d.Reason);
  if (!d.Block && !d.ReplaceText.empty() && d.ReplaceText != req.Text) {
    resp.ReplaceText = std::move(d.ReplaceText);
  }
}

}  // namespace

void ExtensionImpl::dispatchIntercept(const extproto::EventInterceptFromHost& req) {
  // With no handler for the event the response keeps only its type and id: allowed.
  InterceptResponse resp = extproto::MakeFrame<InterceptResponse>();
  resp.ID = req.ID;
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
      if (fn) {
        TurnStartDecision d = fn(req.Step);
        resp.Block = d.Block;
        resp.Reason = std::move(d.Reason);
      }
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
    resp.ID = req.ID;
    resp.Block = true;
    resp.Reason = Format("intercept panic: %v", *abort);
  }
  sendReply(resp);
}

}  // namespace kivext::detail
