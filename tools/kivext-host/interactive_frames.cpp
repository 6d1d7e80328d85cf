// How the interactive host answers what the extension sends and what the user submits, and
// the texts it shows of its own.
#include <sys/wait.h>

#include "extproto/record_tables.hpp"
#include "interactive_app.hpp"
#include "user_input.hpp"

namespace kivext_host {

const std::vector<std::string>& InteractiveApp::helpLines() {
  static const std::vector<std::string> kHelp = {
      "Keys",
      "  F1         this help, in either focus (also ? on an empty prompt)",
      "  Tab        move the focus between the panel and the prompt",
      "  Up, Down   in the panel: sent as \"up\" and \"down\"",
      "  text       in the panel: one \"rune\" frame a character; a paste is one",
      "  Enter, Backspace, Esc   in the panel: \"enter\", \"backspace\", \"esc\";",
      "             an Esc that leaves the panel as it was closes it",
      "  PgUp, PgDn scroll a panel taller than its box, in the host (and Home,",
      "             End while no line is marked); at the prompt: scroll back",
      "             the messages, or the frame log while it shows",
      "  Ctrl-X     close the panel          Ctrl-L   show or hide the frame log",
      "  Ctrl-C     shut the extension down and leave",
      "Prompt",
      "  Left, Right, Home, End (Ctrl-A, Ctrl-E)   move the cursor",
      "  Backspace, Delete   remove the character before, at the cursor",
      "  Ctrl-U, Ctrl-K, Ctrl-W   remove all before, all after, the word before",
      "  Up, Down   the lines entered before          Esc   clear the line",
      "  /NAME ARGS        invoke the extension's command NAME",
      "  :tool NAME JSON   call a tool as the model would,",
      "                    e.g. :tool todo_manage {\"action\":\"list\"}, through the",
      "                    extension's tool_call intercept (:tool! calls directly)",
      "  :event NAME {...}       send the event NAME with these fields",
      "  :intercept KIND {...}   send an intercept and show the answer",
      "  :turn TEXT        a model turn whose assistant message is TEXT",
      "  :help   this text     :restart   start the extension again     :quit   leave",
      "(Up, Down, PgUp, PgDn move through this help; any other key closes it)",
  };
  return kHelp;
}

void InteractiveApp::onFrame(const ExtEvent& ev) {
  const std::string& t = ev.type;
  if (t == extproto::kTypeOf<extproto::EventInterceptResponseFromExt> && onInterceptAnswer(ev))
    return;
  std::string asked;
  if (auto it = requests_.find(ev.id); !ev.id.empty() && it != requests_.end()) {
    asked = it->second;
    requests_.erase(it);
  }
  if (t == extproto::kTypeOf<extproto::CommandResponseFromExt>) {
    auto f = extproto::Decode<extproto::CommandResponseFromExt>(ev.line);
    if (!f) return;  // the model has reported it
    bool said = false;
    if (f->OpenPanel) {
      panelFocus_ = true;
      panelTop_ = 0;
      pendingEsc_.reset();
      message(asked + ": opened panel \"" + f->OpenPanel->ID + "\" (Tab: prompt, Ctrl-X: close)");
      said = true;
    }
    if (!f->Error.empty()) message(asked + ": error: " + f->Error), said = true;
    for (const ReplyAction& action : kReplyActions) {
      if (action.text == nullptr || ((*f).*action.text).empty()) continue;
      message(asked + ": " + action.shownAs + (*f).*action.text);
      said = true;
    }
    if (!said) message(asked + ": " + f->Action);
  } else if (t == extproto::kTypeOf<extproto::ToolResultFromExt>) {
    auto f = extproto::Decode<extproto::ToolResultFromExt>(ev.line);
    if (!f) return;
    std::string text;
    if (f->Content) {
      for (const auto& block : *f->Content) {
        if (!text.empty()) text += "\n";
        text += block.Type == "text" ? block.Text : "(" + block.Type + " content)";
      }
    }
    if (text.empty()) text = "(no content)";
    message(asked + (f->IsError ? " -> error: " : " -> ") + text);
  } else if (t == extproto::kTypeOf<extproto::NotifyFromExt>) {
    auto f = extproto::Decode<extproto::NotifyFromExt>(ev.line);
    if (f) message("notify " + f->Level + ": " + f->Message);
  } else if (t == extproto::kTypeOf<extproto::PanelRenderFromExt>) {
    auto f = extproto::Decode<extproto::PanelRenderFromExt>(ev.line);
    if (f && pendingEsc_ && f->PanelID == pendingEsc_->before.id) {
      const PanelView* now = session_->model().panel(f->PanelID);
      if (now != nullptr && *now == pendingEsc_->before) {
        closePanel("Esc");
      } else {
        pendingEsc_.reset();
      }
    }
  }
}

void InteractiveApp::submit(const std::string& text) {
  auto in = ParsePromptLine(text);
  if (!in) {
    message("!! " + in.error().message);
    return;
  }
  kivext::Status st;
  switch (in->kind) {
    case PromptKind::kEmpty:
      return;
    case PromptKind::kHelp:
      showHelp();
      return;
    case PromptKind::kQuit:
      quit();
      return;
    case PromptKind::kRestart:
      restart();
      return;
    default:
      break;
  }
  if (!canSend()) return;
  switch (in->kind) {
    case PromptKind::kCommand: {
      const std::string id = session_->NextId();
      requests_[id] = "/" + in->name;
      st = session_->Send(
          extproto::MakeFrame<extproto::CommandInvokedFromHost>(id, in->name, in->text));
      break;
    }
    default:
      submitHostInput(*in);
      return;
  }
  if (!st) message("!! " + st.error().message);
}

std::string InteractiveApp::header() const {
  std::string h = " kivext-host";
  if (session_) h = " " + session_->model().name() + " " + session_->model().version();
  if (openPanel() != nullptr) h += panelFocus_ ? " | focus: panel (Tab)" : " | focus: prompt (Tab)";
  // Only keys that the host keeps for itself: pressed in either focus, none reaches the panel.
  h += " | F1 help | Ctrl-L frames | Ctrl-C quit";
  return h;
}

std::vector<std::string> InteractiveApp::idleLines() const {
  std::vector<std::string> out;
  if (!session_) {
    if (failure_.empty()) return out;
    out.push_back("The extension is not running: " + failure_);
    out.push_back("  :restart    start it again          :quit    leave");
    return out;
  }
  if (auto status = session_->exitStatus()) {
    out.push_back("The extension " + DescribeWaitStatus(*status) + ".");
    out.push_back("Nothing more is sent to it.");
    out.push_back("  :restart    start it again          :quit    leave");
    return out;
  }
  out.push_back("No panel is open. Type at the prompt:");
  for (const auto& c : session_->model().commands()) {
    out.push_back("  /" + c.name + "    " + c.description);
  }
  for (const auto& t : session_->model().tools()) {
    out.push_back("  :tool " + t.name + " JSON    " + t.description);
  }
  out.push_back("  F1 or :help    keys and commands          :quit    leave");
  return out;
}

}  // namespace kivext_host
