// What the host sends, in order, when it runs a model turn or calls a tool as a host
// application would: intercepts first (and only to an extension that subscribed to them),
// each answer deciding what follows, then the events the extension subscribed to. Pure: the
// caller sends each step, waits for an intercept's answer and hands it back.
//
// A turn (step N, the assistant's TEXT):
//   1. intercept "turn_start" {step}; blocked: nothing more is sent
//   2. event "turn_start" {step}
//   3. intercept "assistant_message" {step, text}; blocked: the message is withheld (no
//      event 4, and the turn ends with stop "blocked"); replace_text replaces TEXT
//   4. event "assistant_message" {step, text}
//   5. event "turn_end" {step, stop: "end_turn" or "blocked"}
// A tool call: intercept "tool_call" {tool_id, tool_name, tool_args}; blocked: the tool is
// not called; modified_args: the call carries them. Then the "tool_call" frame itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "extproto/extproto.hpp"
#include "host_model.hpp"

namespace kivext_host {

struct FlowStep {
  enum class Kind {
    kEvent,      // send event
    kIntercept,  // send intercept (with an id of the caller's), then Answer
    kToolCall,   // send toolCall, then wait for its result
    kNote,       // tell the user note
    kDone,
  };
  Kind kind = Kind::kDone;
  extproto::EventFromHost event;
  extproto::EventInterceptFromHost intercept;
  extproto::ToolCallFromHost toolCall;
  std::string note;
};

// Returns an intercept's answer in words: "allowed", "blocked: REASON", "allowed, arguments
// changed to {...}", "allowed, text replaced by "..."" (with the reason when one was given).
std::string DescribeInterceptAnswer(const extproto::EventInterceptResponseFromExt& answer);

class HostFlow {
 public:
  // A model turn with the assistant message text, numbered step.
  static HostFlow Turn(std::int64_t step, std::string text, const HostModel& model);
  // A tool call with the id it will carry; direct skips the tool_call intercept.
  static HostFlow ToolCall(std::string id, std::string name, std::string args, bool direct,
                           const HostModel& model);

  // Returns the next step; after a kIntercept step, Answer comes before the next call (a
  // flow whose intercept got no answer is abandoned by its caller).
  FlowStep Next();
  void Answer(const extproto::EventInterceptResponseFromExt& answer);

  // A short name for what runs: "turn 2", "tool echo".
  const std::string& what() const noexcept { return what_; }

 private:
  enum class State {
    kTurnStartIntercept,
    kTurnStartEvent,
    kMessageIntercept,
    kMessageEvent,
    kTurnEnd,
    kToolIntercept,
    kToolCall,
    kAwaiting,  // an intercept's answer
    kDone,
  };
  HostFlow() = default;
  FlowStep event(std::string name);
  // The named event's intercept; the flow then awaits its answer, which resumes at answered.
  FlowStep intercept(std::string name, State answered);

  State state_ = State::kDone;
  State awaiting_ = State::kDone;  // the intercept whose answer is due
  std::string what_;
  bool subscribed_[3] = {false, false, false};  // turn_start, assistant_message, turn_end
  bool intercepted_ = false;                    // the extension intercepts this kind
  bool interceptsMessage_ = false;
  std::int64_t step_ = 0;
  std::string text_;
  std::string stop_ = "end_turn";
  std::string toolId_;
  std::string toolName_;
  std::string toolArgs_;
  std::vector<std::string> notes_;
};

}  // namespace kivext_host
