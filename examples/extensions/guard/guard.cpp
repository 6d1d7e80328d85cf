// The guard's handlers. Each takes the guard's lock for all of its work, so the panel always
// shows one consistent state, and re-renders the panel (when open) after every change.
#include "guard.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "policy.hpp"

namespace guard {
namespace {

constexpr std::size_t kLogMax = 100;  // entries kept; older ones are dropped
constexpr std::size_t kLogShown = 8;  // entries the panel shows at once

std::string secrets(int n) {
  return kivext::Format("%d secret%s", n, n == 1 ? "" : "s");
}

}  // namespace

void Guard::Register(kivext::Extension& ext) {
  // The handlers share the guard and own it, so it lives as long as any of them can run; each
  // receives the handle as its first argument and captures nothing else.
  auto g = std::make_shared<Guard>();
  ext.OnHostInfo([g](const kivext::HostInfo& host) { g->HostChanged(host); });
  ext.Command("guard", "show what the guard blocked and redacted; /guard pause|resume|clear",
              [g](kivext::Extension& h, const std::string& args) { return g->Command(h, args); });
  ext.OnPanelKey(
      kPanelID,
      [g](kivext::Extension& h, const std::string& key, const std::string& text) {
        g->Key(h, key, text);
      },
      [g] { g->PanelClosed(); });
  // Checked against its schema: a call without a command never reaches Check.
  ext.Tool<CommandArgs>(
      "guard_check", "Tell whether the guard would let a shell command run.", kCommandFields,
      [g](const CommandArgs& args) { return g->Check(args); }, kivext::ArgsCheck::kOn);
  for (const char* name : {"turn_start", "assistant_message", "turn_end"}) {
    ext.OnEvent(name, [g](kivext::Extension& h, const kivext::Event& ev) { g->OnEvent(h, ev); });
  }
  ext.InterceptToolCallRich(
      [g](kivext::Extension& h, const std::string& tool, const kivext::RawJSON& args) {
        return g->ToolCall(h, tool, args);
      });
  ext.InterceptTurnStart(
      [g](kivext::Extension& h, std::int64_t step) { return g->TurnStart(h, step); });
  ext.InterceptAssistantMessage(
      [g](kivext::Extension& h, const std::string& text) { return g->Message(h, text); });
}

void Guard::HostChanged(const kivext::HostInfo& host) {
  std::lock_guard<std::mutex> lock(mu);
  title = host.Model.empty() ? "Guard" : "Guard for " + host.Model;
}

kivext::Response Guard::Command(kivext::Extension& ext, const std::string& args) {
  std::lock_guard<std::mutex> lock(mu);
  if (args.empty()) {
    panelOpen = true;
    scroll = 0;
    const kivext::Panel p = viewLocked();
    return kivext::OpenPanel(p.ID, p.Title, p.Lines, p.Footer);
  }
  if (args == "pause" || args == "resume") {
    setPausedLocked(ext, args == "pause");
    return kivext::Display(paused ? "guard: model turns are held until /guard resume"
                                  : "guard: model turns run again");
  }
  if (args == "clear") {
    log.clear();
    scroll = 0;
    rerenderLocked(ext);
    return kivext::Display("guard: log cleared");
  }
  return kivext::Errorf("guard: unknown argument %q (use pause, resume or clear)", args);
}

void Guard::Key(kivext::Extension& ext, const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu);
  panelOpen = true;  // a key comes only from an open panel
  if (key == kivext::key::kUp) {
    if (scroll > 0) --scroll;
  } else if (key == kivext::key::kDown) {
    if (scroll + kLogShown < log.size()) ++scroll;
  } else if (key == kivext::key::kRune && text == "p") {
    setPausedLocked(ext, !paused);
    return;
  } else if (key == kivext::key::kRune && text == "c") {
    log.clear();
    scroll = 0;
  } else {
    return;  // esc and the rest: nothing to change (the host closes the panel on esc)
  }
  rerenderLocked(ext);
}

void Guard::PanelClosed() {
  std::lock_guard<std::mutex> lock(mu);
  panelOpen = false;
}

kivext::ToolResult Guard::Check(const CommandArgs& args) {
  if (std::optional<std::string> why = DangerIn(args.command)) {
    return kivext::TextResult("blocked: this command " + *why);
  }
  return kivext::TextResult("allowed");
}

void Guard::OnEvent(kivext::Extension& ext, const kivext::Event& ev) {
  std::lock_guard<std::mutex> lock(mu);
  if (ev.Name == "turn_start") {
    ++turns;
  } else if (ev.Name == "turn_end") {
    lastStop = ev.Stop.empty() ? "unknown" : ev.Stop;
  } else {
    return;  // assistant_message: the intercept has already dealt with it
  }
  rerenderLocked(ext);
}

kivext::ToolCallDecision Guard::ToolCall(kivext::Extension& ext, const std::string& tool,
                                         const kivext::RawJSON& args) {
  kivext::ToolCallDecision d;
  if (args.empty()) return d;
  std::lock_guard<std::mutex> lock(mu);
  if (std::optional<std::string> command = CommandIn(args)) {
    if (std::optional<std::string> why = DangerIn(*command)) {
      ++blocked;
      recordLocked(kivext::Format("blocked %s: %s", tool, *why));
      ext.Logf("blocked %s: the command %s", tool, *why);
      rerenderLocked(ext);
      d.Block = true;
      d.Reason = "guard: this command " + *why;
      return d;
    }
  }
  int found = 0;
  kivext::Result<kivext::RawJSON> clean = RedactArgs(args, found);
  if (!clean.ok()) {
    // Arguments the guard cannot read could hide anything; they do not go through.
    ++blocked;
    recordLocked(kivext::Format("blocked %s: unreadable arguments", tool));
    ext.Logf("blocked %s: cannot read its arguments: %v", tool, clean.error());
    rerenderLocked(ext);
    d.Block = true;
    d.Reason = kivext::Format("guard: cannot read the arguments: %v", clean.error());
    return d;
  }
  if (found > 0) {
    ++rewritten;
    redacted += found;
    recordLocked(kivext::Format("redacted %s in %s arguments", secrets(found), tool));
    ext.Logf("redacted %s from the arguments of %s", secrets(found), tool);
    rerenderLocked(ext);
    d.ModifiedArgs = std::move(*clean);
    d.Reason = "guard: redacted " + secrets(found) + " from the arguments";
  }
  return d;
}

kivext::TurnStartDecision Guard::TurnStart(kivext::Extension& ext, std::int64_t step) {
  kivext::TurnStartDecision d;
  std::lock_guard<std::mutex> lock(mu);
  if (!paused) return d;
  ++held;
  recordLocked(kivext::Format("held turn %d", step));
  ext.Logf("held turn %d: paused", step);
  rerenderLocked(ext);
  d.Block = true;
  d.Reason = "guard is paused: /guard resume lets turns run";
  return d;
}

kivext::AssistantMessageDecision Guard::Message(kivext::Extension& ext, const std::string& text) {
  kivext::AssistantMessageDecision d;
  int found = 0;
  std::string clean = RedactSecrets(text, found);
  if (found == 0) return d;
  std::lock_guard<std::mutex> lock(mu);
  redacted += found;
  recordLocked(kivext::Format("redacted %s in a message", secrets(found)));
  ext.Logf("redacted %s from an assistant message", secrets(found));
  rerenderLocked(ext);
  d.ReplaceText = std::move(clean);
  d.Reason = "guard: redacted " + secrets(found);
  return d;
}

kivext::Panel Guard::viewLocked() const {
  kivext::Panel p;
  p.ID = kPanelID;
  p.Title = title;
  p.Lines.push_back(paused ? "turns: held (paused)" : "turns: running");
  p.Lines.push_back(kivext::Format("blocked %d - rewritten %d - redacted %d - turns %d (held %d)",
                                   blocked, rewritten, redacted, turns, held));
  if (!lastStop.empty()) p.Lines.push_back("last turn ended: " + lastStop);
  p.Lines.emplace_back();
  if (log.empty()) p.Lines.emplace_back("nothing blocked or redacted yet");
  for (std::size_t i = scroll; i < log.size() && i < scroll + kLogShown; ++i) {
    p.Lines.push_back(log[i]);
  }
  p.Footer = "p pause/resume - c clear - up/down scroll - esc close";
  return p;
}

void Guard::rerenderLocked(kivext::Extension& ext) {
  if (!panelOpen) return;
  const kivext::Panel p = viewLocked();
  (void)ext.RenderPanel(p.ID, p.Title, p.Lines, p.Footer);
}

void Guard::recordLocked(std::string entry) {
  log.push_front(std::move(entry));
  if (log.size() > kLogMax) log.pop_back();
  scroll = 0;
}

void Guard::setPausedLocked(kivext::Extension& ext, bool pause) {
  if (paused == pause) return;
  paused = pause;
  ext.Logf(paused ? "paused: model turns are held" : "resumed: model turns run");
  rerenderLocked(ext);
}

}  // namespace guard
