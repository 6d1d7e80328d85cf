/*
 * Plays a turn or a tool call as a state machine that does no I/O of its own. Turn and ToolCall
 * read the model's subscriptions once, so a flow under way doesn't notice later changes to them.
 * Next moves state_ forward until there is a step to send; an intercept parks the flow until
 * Answer records the verdict and picks the state to resume from. Notes that Answer queues come out
 * of Next before any further step.
 */
#include "host_flows.hpp"

#include <kivext/json/writer.hpp>
#include <kivext/wire_names.hpp>

#include "extproto/record_tables.hpp"

namespace kivext_host {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  kivext::json::AppendString(out, text);
  return out;
}

}  // namespace

std::string DescribeInterceptAnswer(const extproto::EventInterceptResponseFromExt& a) {
  std::string out = a.Block ? "blocked" : "allowed";
  if (!a.Reason.empty()) out += ": " + a.Reason;
  // A block wins: changed arguments or text in the same answer are left out, so Block with Reason
  // "no" and a ReplaceText reads just "blocked: no".
  if (!a.Block && !a.ModifiedArgs.bytes().empty()) {
    out += ", arguments changed to " + std::string(a.ModifiedArgs.bytes());
  }
  if (!a.Block && !a.ReplaceText.empty()) out += ", text replaced by " + quoted(a.ReplaceText);
  return out;
}

HostFlow HostFlow::Turn(std::int64_t step, std::string text, const HostModel& model) {
  HostFlow f;
  f.state_ = State::kTurnStartIntercept;
  f.what_ = "turn " + std::to_string(step);
  f.step_ = step;
  f.text_ = std::move(text);
  f.subscribed_[0] = model.subscribedEvent("turn_start");
  f.subscribed_[1] = model.subscribedEvent("assistant_message");
  f.subscribed_[2] = model.subscribedEvent("turn_end");
  f.intercepted_ = model.intercepts("turn_start");
  f.interceptsMessage_ = model.intercepts("assistant_message");
  return f;
}

HostFlow HostFlow::ToolCall(std::string id, std::string name, std::string args, bool direct,
                            const HostModel& model) {
  HostFlow f;
  f.state_ = State::kToolIntercept;
  // Built before name is moved into toolName_ below; after the move it could no longer be relied
  // on.
  f.what_ = "tool " + name;
  f.toolId_ = std::move(id);
  f.toolName_ = std::move(name);
  f.toolArgs_ = std::move(args);
  // With direct set this stays false, so the first Next passes through kToolIntercept and returns
  // the call itself.
  f.intercepted_ = !direct && model.intercepts(kivext::intercept::kToolCall);
  return f;
}

FlowStep HostFlow::event(std::string name) {
  FlowStep s;
  s.kind = FlowStep::Kind::kEvent;
  s.event.Type = std::string(extproto::kTypeOf<extproto::EventFromHost>);
  s.event.Event = std::move(name);
  s.event.Step = step_;
  return s;
}

FlowStep HostFlow::intercept(std::string name, State answered) {
  FlowStep s;
  s.kind = FlowStep::Kind::kIntercept;
  s.intercept.Type = std::string(extproto::kTypeOf<extproto::EventInterceptFromHost>);
  s.intercept.Event = std::move(name);
  // Holds the state of the intercept just sent, not the one that follows it: Answer switches on it
  // to choose the successor. kAwaiting overwrites the successor Next had already stored.
  awaiting_ = answered;
  state_ = State::kAwaiting;
  return s;
}

FlowStep HostFlow::Next() {
  // One note per call, ahead of the state machine, because a blocking answer may already have set
  // kDone and the note would otherwise come after the end of the flow.
  if (!notes_.empty()) {
    FlowStep s;
    s.kind = FlowStep::Kind::kNote;
    s.note = std::move(notes_.front());
    notes_.erase(notes_.begin());
    return s;
  }
  for (;;) {
    switch (state_) {
      case State::kTurnStartIntercept:
        // The successor is stored before the check, so an intercept nobody subscribed to just
        // loops on to the next state.
        state_ = State::kTurnStartEvent;
        if (intercepted_) {
          FlowStep s = intercept(kivext::intercept::kTurnStart, State::kTurnStartIntercept);
          s.intercept.Step = step_;
          return s;
        }
        continue;
      case State::kTurnStartEvent:
        state_ = State::kMessageIntercept;
        if (subscribed_[0]) return event("turn_start");
        continue;
      case State::kMessageIntercept:
        state_ = State::kMessageEvent;
        if (interceptsMessage_) {
          FlowStep s = intercept(kivext::intercept::kAssistantMessage, State::kMessageIntercept);
          s.intercept.Step = step_;
          s.intercept.Text = text_;
          return s;
        }
        continue;
      case State::kMessageEvent:
        state_ = State::kTurnEnd;
        // A withheld message skips only this event; turn_end still goes out, with stop "blocked".
        // Otherwise text_ is the replacement if Answer stored one.
        if (subscribed_[1] && stop_ != "blocked") {
          FlowStep s = event("assistant_message");
          s.event.Text = text_;
          return s;
        }
        continue;
      case State::kTurnEnd: {
        state_ = State::kDone;
        if (!subscribed_[2]) continue;
        FlowStep s = event("turn_end");
        s.event.Stop = stop_;
        return s;
      }
      case State::kToolIntercept:
        state_ = State::kToolCall;
        if (intercepted_) {
          FlowStep s = intercept(kivext::intercept::kToolCall, State::kToolIntercept);
          s.intercept.ToolID = toolId_;
          s.intercept.ToolName = toolName_;
          s.intercept.ToolArgs = kivext::RawJSON(toolArgs_);
          return s;
        }
        continue;
      case State::kToolCall: {
        state_ = State::kDone;
        FlowStep s;
        s.kind = FlowStep::Kind::kToolCall;
        // Carries the same tool id as the intercept, and toolArgs_ as Answer may have changed
        // them.
        s.toolCall = extproto::MakeFrame<extproto::ToolCallFromHost>(toolId_, toolName_,
                                                                     kivext::RawJSON(toolArgs_));
        return s;
      }
      // The default step has kind kDone. state_ stays as it is, so calling Next too early loses
      // nothing and a later Answer still resumes the flow.
      case State::kAwaiting:  // Answer did not come: the caller gave the flow up
      case State::kDone:
        return FlowStep{};
    }
  }
}

void HostFlow::Answer(const extproto::EventInterceptResponseFromExt& a) {
  // The first answer moves state_ off kAwaiting, so a duplicate or unasked answer changes nothing.
  if (state_ != State::kAwaiting) return;
  const State answered = awaiting_;
  awaiting_ = State::kDone;
  switch (answered) {
    case State::kTurnStartIntercept:
      state_ = State::kTurnStartEvent;
      if (a.Block) {
        // For step 2 and Reason "quota" the note reads "turn 2: blocked at turn_start: quota;
        // nothing more is sent".
        notes_.push_back(what_ + ": blocked at turn_start" +
                         (a.Reason.empty() ? "" : ": " + a.Reason) + "; nothing more is sent");
        state_ = State::kDone;
      }
      return;
    case State::kMessageIntercept:
      state_ = State::kMessageEvent;
      if (a.Block) {
        notes_.push_back(what_ + ": the assistant message is withheld" +
                         (a.Reason.empty() ? "" : ": " + a.Reason));
        // Unlike a block at turn_start, this leaves state_ at kMessageEvent, so the turn still
        // reaches its end.
        stop_ = "blocked";
      } else if (!a.ReplaceText.empty()) {
        notes_.push_back(what_ + ": the assistant message is replaced by " + quoted(a.ReplaceText));
        text_ = a.ReplaceText;
      }
      return;
    case State::kToolIntercept:
      state_ = State::kToolCall;
      if (a.Block) {
        notes_.push_back(what_ + ": blocked, not called" +
                         (a.Reason.empty() ? "" : ": " + a.Reason));
        state_ = State::kDone;
      } else if (!a.ModifiedArgs.bytes().empty()) {
        // Empty bytes mean the arguments stay as they were; anything else replaces them whole,
        // with no merging.
        notes_.push_back(what_ + ": called with the arguments the extension gave: " +
                         std::string(a.ModifiedArgs.bytes()));
        toolArgs_ = std::string(a.ModifiedArgs.bytes());
      }
      return;
    default:
      return;
  }
}

}  // namespace kivext_host
