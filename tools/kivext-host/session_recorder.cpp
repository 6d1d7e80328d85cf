#include "session_recorder.hpp"

#include <cerrno>
#include <system_error>

#include <kivext/json/writer.hpp>

namespace kivext_host {
namespace {

// A script's TEXT is the rest of the line, or a JSON string where the rest would not say it
// exactly (spaces at its ends, a leading quote, a character that is no text).
std::string scriptText(std::string_view text) {
  bool plain = !text.empty() && text.front() != ' ' && text.back() != ' ' && text.front() != '"';
  for (unsigned char c : text) plain = plain && c >= 0x20 && c != 0x7F;
  if (plain) return std::string(text);
  std::string out;
  kivext::json::AppendString(out, text);
  return out;
}

}  // namespace

kivext::Result<std::unique_ptr<SessionRecorder>> SessionRecorder::Open(const std::string& path) {
  std::unique_ptr<SessionRecorder> r(new SessionRecorder());
  r->out_.open(path, std::ios::binary | std::ios::trunc);
  if (!r->out_) {
    return kivext::Error{"cannot write the record " + path + ": " +
                         std::generic_category().message(errno)};
  }
  r->line("# recorded by kivext-host --record; replay with --script");
  return r;
}

void SessionRecorder::line(const std::string& text) {
  out_ << text << '\n';
  out_.flush();  // whatever ends the host, what was done so far is kept
}

void SessionRecorder::Prompt(const PromptInput& in) {
  switch (in.kind) {
    case PromptKind::kCommand:
      line("command " + in.name + (in.text.empty() ? "" : " " + in.text));
      // The script's keys go to the panel a command opens, as the terminal's do.
      panel_.clear();
      return;
    case PromptKind::kTool:
      line("call " + in.name + " " + in.text);
      return;
    case PromptKind::kToolDirect:
      line("tool " + in.name + " " + in.text);
      return;
    case PromptKind::kEvent:
      line("event " + (in.name.empty() ? "" : in.name + " ") + in.text);
      return;
    case PromptKind::kIntercept:
      line("intercept " + (in.name.empty() ? "" : in.name + " ") + in.text);
      return;
    case PromptKind::kTurn:
      line("turn " + scriptText(in.text));
      return;
    default:
      return;
  }
}

void SessionRecorder::Key(const std::string& panel, std::string_view name, std::string_view text) {
  if (!panel_.empty() && panel != panel_) line("panel " + panel);
  panel_ = panel;
  line("key " + std::string(name) + (text.empty() ? "" : " " + scriptText(text)));
}

void SessionRecorder::Close(const std::string& panel) {
  line("close " + panel);
}

void SessionRecorder::Comment(std::string_view text) {
  line("# " + std::string(text));
}

}  // namespace kivext_host
