#include "script_runner.hpp"

#include <signal.h>

#include <kivext/json/writer.hpp>

#include "extproto/record_tables.hpp"
#include "tool_args_check.hpp"

namespace kivext_host {
namespace {

// Looks at the frame type alone; callers that wait for one certain answer compare the id as well.
template <class Record>
bool isFrame(const ExtEvent& ev) {
  return ev.kind == ExtEvent::Kind::kFrame && ev.type == extproto::kTypeOf<Record>;
}

// Whether ev is the Record that answers id: the frame itself, or a line too long to read whose
// head names it. The model has reported such a line and taken its request as answered; waiting
// on would only run out the timeout.
template <class Record>
bool answers(const ExtEvent& ev, const std::string& id) {
  return (ev.kind == ExtEvent::Kind::kFrame || ev.kind == ExtEvent::Kind::kOverlong) &&
         ev.type == extproto::kTypeOf<Record> && ev.id == id;
}

// Names the answer a wait is for, as the transcript says when it does not come.
template <class Record>
std::string answerFor(const std::string& id) {
  return std::string(extproto::kTypeOf<Record>) + " for id \"" + id + "\"";
}

// Texts of turns and keys are written as JSON strings, so line breaks and blanks in them stay
// visible and the action keeps to one line.
std::string describe(const ScriptAction& a) {
  switch (a.kind) {
    case ActionKind::kCommand:
      return "command " + a.name + (a.text.empty() ? "" : " " + a.text);
    case ActionKind::kTool:
      return "tool " + a.name + " " + a.json;
    case ActionKind::kCall:
      return "call " + a.name + " " + a.json;
    case ActionKind::kTurn: {
      std::string out = "turn ";
      kivext::json::AppendString(out, a.text);
      return out;
    }
    case ActionKind::kKey: {
      std::string out = "key " + a.name;
      if (!a.text.empty()) {
        out += ' ';
        kivext::json::AppendString(out, a.text);
      }
      return out;
    }
    case ActionKind::kClose:
      return "close" + (a.name.empty() ? "" : " " + a.name);
    case ActionKind::kPanel:
      return "panel " + a.name;
    case ActionKind::kEvent:
      return "event " + (a.name.empty() ? "" : a.name + " ") + a.json;
    case ActionKind::kIntercept:
      return "intercept " + (a.name.empty() ? "" : a.name + " ") + a.json;
    case ActionKind::kRaw:
      return "raw " + a.text;
    case ActionKind::kShutdown:
      return "shutdown";
    case ActionKind::kComment:
      return a.text;
  }
  return {};
}

}  // namespace

// Reports a failure itself. Callers only have to give up the action on false, since no answer can
// come to a frame that was not sent.
template <class Record>
bool ScriptRunner::send(const Record& record) {
  auto st = session_.Send(record);
  if (!st) transcript_.Problem(st.error().message);
  return st.ok();
}

// An empty result can mean that the deadline passed, the session has nothing more or a signal
// came; callers tell these apart by interrupted_ and session_.ended().
std::optional<ExtEvent> ScriptRunner::next(Clock::time_point deadline) {
  if (interrupted_ != 0) return std::nullopt;
  const int fd = options_.signals != nullptr ? options_.signals->fd() : -1;
  if (fd < 0) return session_.Next(deadline);
  const int fds[] = {fd};
  auto ev = session_.Next(deadline, fds);
  if (ev && ev->kind == ExtEvent::Kind::kInputReady) {
    onInterrupt();
    return std::nullopt;
  }
  return ev;
}

void ScriptRunner::onInterrupt() {
  if (interrupted_ != 0) return;
  interrupted_ = options_.signals->Take();
  // 0 stands for "not interrupted", so SIGINT is put in when Take has no signal to name; otherwise
  // the run would go on.
  if (interrupted_ == 0) interrupted_ = SIGINT;
  transcript_.Problem("interrupted by " + SignalName(interrupted_) +
                      "; the rest of the script is skipped");
}

template <class Pred>
ScriptRunner::Outcome ScriptRunner::waitFor(Pred answered, const std::string& what) {
  // One deadline covers the whole wait. Frames that do not match are passed over and do not extend
  // it.
  const auto deadline = session_.deadlineFromNow();
  while (auto ev = next(deadline)) {
    if (answered(*ev)) return Outcome::kAnswered;
    if (ev->kind == ExtEvent::Kind::kExited) break;
  }
  // Asked first because onInterrupt has already reported the signal; going on would add a second
  // problem for the same cause.
  if (interrupted_ != 0) return Outcome::kInterrupted;
  if (session_.ended()) {
    transcript_.Problem("the extension ended without sending " + what);
    return Outcome::kEnded;
  }
  transcript_.Problem("no " + what + " within " +
                      std::to_string(session_.config().timeout.count()) + " ms");
  return Outcome::kTimedOut;
}

// The quiet time starts again with each event, up to the cap. With 100 ms of quiet and events at
// 60 and 130 ms it returns at 230 ms; the cap ends the wait for an extension that keeps sending.
void ScriptRunner::listenUntilQuiet() {
  const auto cap = session_.deadlineFromNow();
  for (;;) {
    const auto quietEnd = std::min(Clock::now() + options_.quiet, cap);
    if (!next(quietEnd)) return;
  }
}

void ScriptRunner::waitForRender(const std::string& panel) {
  const auto cap = session_.deadlineFromNow();
  auto deadline = options_.strict ? cap : std::min(cap, Clock::now() + options_.quiet);
  bool notified = false;
  while (auto ev = next(deadline)) {
    if (isFrame<extproto::PanelRenderFromExt>(*ev)) return;
    // A render too long to read was the key's answer all the same (the model has reported it).
    if (ev->kind == ExtEvent::Kind::kOverlong &&
        ev->type == extproto::kTypeOf<extproto::PanelRenderFromExt>)
      return;
    if (isFrame<extproto::NotifyFromExt>(*ev) && !notified) {
      // The key may have failed before any render; give one a short while to follow.
      notified = true;
      deadline = std::min(cap, Clock::now() + options_.quiet);
    } else if (!options_.strict && !notified) {
      deadline = std::min(cap, Clock::now() + options_.quiet);
    }
    if (ev->kind == ExtEvent::Kind::kExited) break;
  }
  if (notified || interrupted_ != 0) return;
  if (session_.ended()) {
    transcript_.Problem("the extension ended without rendering panel \"" + panel + "\"");
  } else if (!options_.strict && Clock::now() < cap) {
    // A key the extension makes no use of (Esc that leaves the closing to the host) is
    // answered by silence; the script goes on.
    transcript_.Note("no reply");
  } else {
    transcript_.Problem("no panel_render or notify within " +
                        std::to_string(session_.config().timeout.count()) + " ms");
  }
}

// A call whose arguments break the tool's announced schema still goes out after a warning,
// which does not fail the run: a script tests the extension's own answer to bad arguments too.
void ScriptRunner::warnOfSchemaFaults(const ScriptAction& a) {
  const ToolArgsCheck check = CheckToolCallArgs(session_.model(), a.name, a.json);
  if (check.note) transcript_.Note("note: " + *check.note + "; the call goes as it stands");
  if (check.fault) {
    transcript_.Warning("the arguments break the schema of " + a.name + ": " + *check.fault +
                        "; sent as they stand");
  }
}

void ScriptRunner::runFlow(HostFlow flow, bool isTurn) {
  const auto started = Clock::now();
  bool sentAny = false;
  bool sentEvent = false;
  for (;;) {
    FlowStep step = flow.Next();
    switch (step.kind) {
      case FlowStep::Kind::kDone: {
        // What the events' handlers send comes after the events, in no fixed time.
        if (sentEvent) listenUntilQuiet();
        if (!isTurn) return;
        const auto ms =
            options_.fakeClock
                ? 0
                : std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                      .count();
        transcript_.Note(flow.what() + " done in " + std::to_string(ms) + " ms" +
                         (sentAny ? ""
                                  : " (the extension subscribed to none of its intercepts and "
                                    "events: nothing was sent)"));
        return;
      }
      case FlowStep::Kind::kNote:
        transcript_.Note(step.note);
        break;
      case FlowStep::Kind::kEvent:
        if (!send(step.event)) return;
        sentAny = sentEvent = true;
        break;
      case FlowStep::Kind::kIntercept: {
        step.intercept.ID = session_.NextId();
        const std::string id = step.intercept.ID;
        if (!send(step.intercept)) return;
        sentAny = true;
        std::string answer;
        bool unread = false;
        const auto outcome = waitFor(
            [&](const ExtEvent& ev) {
              if (!answers<extproto::EventInterceptResponseFromExt>(ev, id)) return false;
              unread = ev.kind == ExtEvent::Kind::kOverlong;
              answer = ev.line;
              return true;
            },
            answerFor<extproto::EventInterceptResponseFromExt>(id));
        if (outcome != Outcome::kAnswered) return;
        if (unread) {
          transcript_.Note(flow.what() + (isTurn ? ": ended" : ": not called") +
                           ", the answer to its intercept was too long to read");
          return;
        }
        auto decoded = extproto::Decode<extproto::EventInterceptResponseFromExt>(answer);
        if (!decoded) return;  // the model has reported it
        flow.Answer(*decoded);
        break;
      }
      case FlowStep::Kind::kToolCall: {
        const std::string id = step.toolCall.ID;
        if (!send(step.toolCall)) return;
        sentAny = true;
        waitFor([&](const ExtEvent& ev) { return answers<extproto::ToolResultFromExt>(ev, id); },
                answerFor<extproto::ToolResultFromExt>(id));
        break;
      }
    }
  }
}

void ScriptRunner::Run(const ScriptAction& a) {
  if (a.kind == ActionKind::kComment) {
    transcript_.Comment(a.text);
    return;
  }
  transcript_.Action(describe(a));
  if (shutDown_ || session_.ended()) {
    transcript_.Problem("the extension has ended; action skipped");
    return;
  }
  if (session_.inputCut()) {
    transcript_.Problem("a frame to the extension was cut off part-way; action skipped");
    return;
  }

  switch (a.kind) {
    case ActionKind::kCommand: {
      const std::string id = session_.NextId();
      if (!send(extproto::MakeFrame<extproto::CommandInvokedFromHost>(id, a.name, a.text))) return;
      waitFor([&](const ExtEvent& ev) { return answers<extproto::CommandResponseFromExt>(ev, id); },
              answerFor<extproto::CommandResponseFromExt>(id));
      if (!panelChosen_ && !session_.model().openPanel().empty()) {
        panel_ = session_.model().openPanel();
      }
      return;
    }
    case ActionKind::kTool:
    case ActionKind::kCall:
      warnOfSchemaFaults(a);
      runFlow(HostFlow::ToolCall(session_.NextId(), a.name, a.json, a.kind == ActionKind::kTool,
                                 session_.model()),
              false);
      return;
    case ActionKind::kTurn:
      runFlow(HostFlow::Turn(++turns_, a.text, session_.model()), true);
      return;
    case ActionKind::kKey:
      if (panel_.empty()) {
        transcript_.Problem("no panel to send the key to: open one or name it with `panel ID`");
        return;
      }
      if (session_.model().closed(panel_)) {
        transcript_.Problem("panel \"" + panel_ + "\" is closed; the key is not sent");
        return;
      }
      if (send(extproto::MakeFrame<extproto::PanelKeyFromHost>(panel_, a.name, a.text))) {
        waitForRender(panel_);
      }
      return;
    case ActionKind::kClose: {
      const std::string id = a.name.empty() ? panel_ : a.name;
      if (id.empty()) {
        transcript_.Problem("no panel to close: name it, as in `close ID`");
        return;
      }
      session_.model().ClosePanel(id);
      if (send(extproto::MakeFrame<extproto::PanelCloseFromHost>(id))) listenUntilQuiet();
      return;
    }
    case ActionKind::kPanel:
      panel_ = a.name;
      panelChosen_ = true;
      return;
    case ActionKind::kEvent: {
      auto ev = extproto::Decode<extproto::EventFromHost>(a.json);
      if (!ev) {
        transcript_.Problem("event: " + ev.error().message);
        return;
      }
      ev->Type = std::string(extproto::kTypeOf<extproto::EventFromHost>);
      if (!a.name.empty()) ev->Event = a.name;
      if (send(*ev)) listenUntilQuiet();
      return;
    }
    case ActionKind::kIntercept: {
      auto req = extproto::Decode<extproto::EventInterceptFromHost>(a.json);
      if (!req) {
        transcript_.Problem("intercept: " + req.error().message);
        return;
      }
      req->Type = std::string(extproto::kTypeOf<extproto::EventInterceptFromHost>);
      if (!a.name.empty()) req->Event = a.name;
      req->ID = session_.NextId();
      const std::string id = req->ID;
      if (!send(*req)) return;
      waitFor(
          [&](const ExtEvent& ev) {
            return answers<extproto::EventInterceptResponseFromExt>(ev, id);
          },
          answerFor<extproto::EventInterceptResponseFromExt>(id));
      return;
    }
    case ActionKind::kRaw: {
      auto st = session_.SendLine(a.text);
      if (!st) {
        transcript_.Problem(st.error().message);
        return;
      }
      listenUntilQuiet();
      return;
    }
    case ActionKind::kShutdown:
      Finish(true);
      return;
    case ActionKind::kComment:
      return;
  }
}

void ScriptRunner::RunAll(ScriptSource& script) {
  std::string text;
  // Counts the overlong and unparsable lines too, so that the numbers in messages point to the
  // right place in the script.
  int number = 0;
  const int interruptFd = options_.signals != nullptr ? options_.signals->fd() : -1;
  while (interrupted_ == 0) {
    // Waits on the script and the signals together, so a signal gets through while the script
    // comes slowly from a pipe or a terminal.
    const auto got = script.Next(text, interruptFd);
    if (got == ScriptSource::Got::kEnd) break;
    if (got == ScriptSource::Got::kInterrupted) {
      onInterrupt();
      break;
    }
    ++number;
    if (got == ScriptSource::Got::kOverlong) {
      transcript_.Problem("script line " + std::to_string(number) + " of " +
                          std::to_string(script.overlongBytes()) +
                          " bytes is longer than the line limit; skipped");
      continue;
    }
    auto parsed = ParseScriptLine(text);
    if (!parsed) {
      // With no parsed action to describe, the line is shown as it was written. It fails the run
      // but does not stop it.
      transcript_.Action(text);
      transcript_.Problem("script line " + std::to_string(number) + ": " + parsed.error().message);
      continue;
    }
    // A line may parse to no action, in which case there is nothing to run.
    if (*parsed) Run(**parsed);
  }
}

void ScriptRunner::Finish(bool explicitShutdown) {
  if (shutDown_) return;
  // Set before the waiting starts, so later calls return at once and Run skips later actions.
  shutDown_ = true;
  if (!session_.ended()) {
    if (!explicitShutdown) {
      transcript_.Action(interrupted_ != 0 ? "shutdown (interrupted)" : "shutdown (end of script)");
    }
    // A signal while the host waits (a second one, after an interrupted run) ends the wait.
    HostSession::ShutdownWatch watch;
    if (options_.signals != nullptr && options_.signals->fd() >= 0) {
      watch.fds.push_back(options_.signals->fd());
      watch.onReadable = [this](int) {
        const int sig = options_.signals->Take();
        // Keeps the first signal, which the exit status is made from; a second one only cuts the
        // wait short.
        if (interrupted_ == 0) interrupted_ = sig != 0 ? sig : SIGINT;
        transcript_.Problem("interrupted by " + SignalName(sig != 0 ? sig : SIGINT) +
                            " during the shutdown; the host ends the extension now");
        return true;
      };
    }
    const auto report = session_.Shutdown(options_.shutdownWait, kExitWaitAfterShutdown, watch);
    if (report.signal != 0) transcript_.Problem(report.Describe(session_.inputCut()));
    // An extension that exits without its acknowledgement gets only the second problem; one still
    // running gets both.
    if (!report.acked && !session_.ended()) {
      transcript_.Problem("the extension did not end after shutdown");
    }
    if (!report.acked) transcript_.Problem("no shutdown_ack");
  }
  // Done even when the extension ended by itself, since processes it started may still be in its
  // group. This is a note, so it does not change the exit status.
  if (const int sig = session_.EndGroup(); sig != 0) {
    transcript_.Note(
        "the host ended the processes the extension left running in its process "
        "group (" +
        SignalName(sig) + ")");
  }
}

}  // namespace kivext_host
