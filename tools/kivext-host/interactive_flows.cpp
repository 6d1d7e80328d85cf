// At the prompt, what a host application sends on its own: tool calls (through the
// extension's tool_call intercept unless :tool!), events, intercepts and simulated turns.
#include "extproto/record_tables.hpp"
#include "interactive_app.hpp"
#include "tool_args_check.hpp"

namespace kivext_host {

// A session replays only what it sent: a call held by the schema check, an event that does
// not decode or a frame that could not be written is no line of the recording.
void InteractiveApp::record(const PromptInput& in) {
  // With no recorder set this does nothing, so callers need not test for one.
  if (recorder_) recorder_->Prompt(in);
}

// Arguments that break the tool's announced schema are reported and held: the same line
// entered again sends them as they stand (an author tries a bad call on purpose, too).
bool InteractiveApp::argumentsConfirmed(const PromptInput& in) {
  // The key holds only the name and the arguments, not the kind of call, so a line held as :tool
  // is also confirmed by :tool! with the same name and arguments.
  const std::string line = in.name + " " + in.text;
  if (unconfirmed_ == line) {
    unconfirmed_.clear();
    return true;
  }
  // Only an immediate repeat confirms: enter a faulty call A, then a call B to another announced
  // tool, then A again, and A is reported and held a second time.
  unconfirmed_.clear();
  const ToolArgsCheck check = CheckToolCallArgs(session_->model(), in.name, in.text);
  if (check.note) message("note: " + *check.note + "; the call goes as it stands");
  if (!check.fault) return true;
  problem("the arguments break the schema of " + in.name + ": " + *check.fault);
  message("  Enter the same line again to send them all the same (Up brings it back)");
  unconfirmed_ = line;
  return false;
}

// submit() gets here only after canSend() has passed, which is why session_ is used without a
// test. Tool calls and turns can take several frames and go through runFlow; an event or an
// intercept is a single frame sent on the spot.
void InteractiveApp::submitHostInput(const PromptInput& in) {
  switch (in.kind) {
    case PromptKind::kTool:
    case PromptKind::kToolDirect: {
      // A tool that was never announced skips the schema check altogether and goes out with a
      // note; only announced tools can be held for confirmation.
      if (!session_->model().hasTool(in.name)) {
        message("note: the extension announced no tool \"" + in.name + "\"; calling it anyway");
      } else if (!argumentsConfirmed(in)) {
        return;
      }
      record(in);
      runFlow(HostFlow::ToolCall(session_->NextId(), in.name, in.text,
                                 in.kind == PromptKind::kToolDirect, session_->model()));
      return;
    }
    case PromptKind::kTurn:
      record(in);
      runFlow(HostFlow::Turn(++turns_, in.text, session_->model()));
      return;
    case PromptKind::kEvent: {
      auto ev = extproto::Decode<extproto::EventFromHost>(in.text);
      if (!ev) {
        problem(":event: " + ev.error().message);
        return;
      }
      // Set after decoding, so a type typed in the JSON cannot turn this into another frame. A
      // name given at the prompt likewise replaces the decoded Event, which stands only when that
      // name is empty.
      ev->Type = std::string(extproto::kTypeOf<extproto::EventFromHost>);
      if (!in.name.empty()) ev->Event = in.name;
      if (!session_->model().subscribedEvent(ev->Event)) {
        message("note: the extension did not subscribe to \"" + ev->Event + "\"; sent anyway");
      }
      if (auto st = session_->Send(*ev); !st) {
        problem(st.error().message);
        return;
      }
      record(in);
      message("event \"" + ev->Event + "\" sent");
      return;
    }
    case PromptKind::kIntercept: {
      auto req = extproto::Decode<extproto::EventInterceptFromHost>(in.text);
      if (!req) {
        problem(":intercept: " + req.error().message);
        return;
      }
      req->Type = std::string(extproto::kTypeOf<extproto::EventInterceptFromHost>);
      if (!in.name.empty()) req->Event = in.name;
      // The host's own id replaces one typed in the JSON, because the answer is matched to
      // requests_ by it.
      req->ID = session_->NextId();
      if (!session_->model().intercepts(req->Event)) {
        message("note: the extension did not subscribe to the \"" + req->Event +
                "\" intercept; sent anyway");
      }
      // This label is what onInterceptAnswer prints before the arrow when the answer arrives.
      requests_[req->ID] = "intercept " + req->Event;
      if (auto st = session_->Send(*req); !st) {
        problem(st.error().message);
        return;
      }
      record(in);
      return;
    }
    default:
      return;
  }
}

// Sends the flow's steps one after another until it is done, a send fails or an intercept goes
// out. It never waits for an answer: the flow is parked in flows_ under the intercept's id, and
// onInterceptAnswer takes it up again later.
void InteractiveApp::runFlow(HostFlow flow) {
  for (;;) {
    FlowStep step = flow.Next();
    // A note sends nothing and leaves this at its default, which has to read as success for the
    // loop to go on.
    kivext::Status st;
    switch (step.kind) {
      case FlowStep::Kind::kDone:
        if (flow.what().starts_with("turn")) message(flow.what() + " done");
        return;
      case FlowStep::Kind::kNote:
        message(step.note);
        break;
      case FlowStep::Kind::kEvent:
        st = session_->Send(step.event);
        break;
      case FlowStep::Kind::kIntercept: {
        step.intercept.ID = session_->NextId();
        const std::string id = step.intercept.ID;
        st = session_->Send(step.intercept);
        // The flow is moved away only after a successful send; on failure it is still needed
        // below, where flow.what() names it in the report.
        if (st) {
          flows_.insert_or_assign(id, std::move(flow));
          return;
        }
        break;
      }
      case FlowStep::Kind::kToolCall:
        requests_[step.toolCall.ID] = "tool " + step.toolCall.Name;
        st = session_->Send(step.toolCall);
        break;
    }
    if (!st) {
      problem(flow.what() + ": " + st.error().message);
      return;
    }
  }
}

// Returns true when the answer was used up here. On false onFrame carries on with the frame, and
// drops the label kept under its id, if there is one.
bool InteractiveApp::onInterceptAnswer(const ExtEvent& ev) {
  auto answer = extproto::Decode<extproto::EventInterceptResponseFromExt>(ev.line);
  if (!answer) return false;  // the model has reported it
  if (auto it = flows_.find(ev.id); it != flows_.end()) {
    // Taken out of the map before it resumes, since runFlow may park the same flow again under a
    // new id.
    HostFlow flow = std::move(it->second);
    flows_.erase(it);
    flow.Answer(*answer);
    runFlow(std::move(flow));
    return true;
  }
  if (auto it = requests_.find(ev.id); it != requests_.end()) {
    message(it->second + " -> " + DescribeInterceptAnswer(*answer));
    requests_.erase(it);
    return true;
  }
  return false;
}

// With no readable answer to give it, a parked flow is dropped rather than resumed, so a tool call
// waiting on its intercept is not made.
void InteractiveApp::onUnreadReply(const ExtEvent& ev) {
  if (auto it = flows_.find(ev.id); it != flows_.end()) {
    // Fetched before the erase, which destroys the flow it describes.
    const std::string what = it->second.what();
    flows_.erase(it);
    message(what + (what.starts_with("turn") ? ": ended" : ": not called") +
            ", the answer to its intercept was too long to read");
    return;
  }
  if (auto it = requests_.find(ev.id); it != requests_.end()) {
    message(it->second + " -> error: its reply was too long to read");
    requests_.erase(it);
  }
}

}  // namespace kivext_host
