// watcher: an extension that subscribes to the turn events and all three intercepts, for the
// host's transcripts of simulated turns and tool calls. Each event it gets comes back as a
// notify, so a transcript shows what reached it and in what order.
//
// Its intercepts: a turn whose step is 3 is blocked; an assistant message holding "password"
// is replaced, one holding "forbidden" blocked; the tool "delete_all" is blocked and the
// tool "echo" gets its arguments rewritten. Its panel "w" renders every key but Esc, which
// it leaves to the host.
#include <string>

#include <kivext/kivext.hpp>

int main() {
  auto ext = kivext::New("watcher", "1");
  for (const char* name : {"turn_start", "assistant_message", "turn_end"}) {
    ext->OnEvent(name, [&ext](const kivext::Event& ev) {
      ext->Notify("info", kivext::Format("event %s step %d stop %q text %q", ev.Name, ev.Step,
                                         ev.Stop, ev.Text));
    });
  }
  ext->InterceptTurnStart([](std::int64_t step) {
    kivext::TurnStartDecision d;
    if (step == 3) d.Block = true, d.Reason = "three turns are enough";
    return d;
  });
  ext->InterceptAssistantMessage([](const std::string& text) {
    kivext::AssistantMessageDecision d;
    if (text.find("forbidden") != std::string::npos) d.Block = true, d.Reason = "not to be said";
    if (text.find("password") != std::string::npos) d.ReplaceText = "[redacted]";
    return d;
  });
  ext->InterceptToolCallRich([](const std::string& tool, const kivext::RawJSON&) {
    kivext::ToolCallDecision d;
    if (tool == "delete_all") d.Block = true, d.Reason = "too dangerous";
    if (tool == "echo") d.ModifiedArgs = kivext::RawJSON(R"({"text":"rewritten"})");
    return d;
  });
  ext->Tool("echo", "echo the arguments back", kivext::RawJSON(R"({"type":"object"})"),
            [](const kivext::RawJSON& args) { return kivext::TextResult(args.bytes()); });
  ext->Tool("delete_all", "delete everything", kivext::RawJSON(R"({"type":"object"})"),
            [](const kivext::RawJSON&) { return kivext::TextResult("deleted nothing"); });
  ext->Command("panel", "open the watcher's panel", [](const std::string&) {
    return kivext::OpenPanel("w", "Watcher", {"› keys"}, "esc close");
  });
  ext->OnPanelKey("w", [&ext](const std::string& key, const std::string&) {
    if (key == "esc") return;
    (void)ext->RenderPanel("w", "Watcher", {"› last key: " + key}, "esc close");
  });
  const kivext::Status st = ext->Run();
  (void)ext->WaitForTasks(std::chrono::seconds(2));
  return st.ok() ? 0 : 1;
}
