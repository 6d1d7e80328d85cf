/*
 * Turns session events and the host's own reports into marked lines of text. Frames, diagnostics,
 * panel rows, notes and problems all end in line(), which stamps, masks and escapes them, so a new
 * kind of output should go through it too; only the blank separator lines go straight to the
 * stream. MaskHostValues has to run before the first line that may hold those values, since a line
 * already written is not changed. Reports can also go to a second writer, which applies its own
 * masks and stamps.
 */
#include "transcript.hpp"

#include <algorithm>

#include <kivext/json/writer.hpp>

#include "extproto/record_tables.hpp"
#include "panel_box.hpp"
#include "text_width.hpp"

namespace kivext_host {
namespace {

// The search resumes after the inserted text, so a placeholder that contains from is not replaced
// again. from must not be empty, or the loop would never end; Masker::Add keeps this by refusing
// texts under two bytes.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos;
       pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

// A tool's text, line feeds and all, is easier to read as lines than as one JSON string.
void TranscriptWriter::showToolText(std::string_view frame) {
  auto result = extproto::Decode<extproto::ToolResultFromExt>(frame);
  // A frame that does not decode, or has no content, adds nothing here; OnEvent has already
  // written its raw line.
  if (!result || !result->Content) return;
  for (const auto& block : *result->Content) {
    if (block.Type != "text") continue;
    std::string_view text = block.Text;
    // Runs once more than there are line feeds: "a\nb" gives two lines, "a\n" gives "a" and an
    // empty one, and an empty text gives one empty line.
    for (;;) {
      const std::size_t lf = text.find('\n');
      line(result->IsError ? "  error| " : "  text| ", text.substr(0, lf));
      if (lf == std::string_view::npos) break;
      text.remove_prefix(lf + 1);
    }
  }
}

void Masker::Add(std::string_view text, std::string_view placeholder) {
  if (text.size() < 2) return;
  replacements_.emplace_back(std::string(text), std::string(placeholder));
  std::string quoted;
  kivext::json::AppendString(quoted, text);
  // AppendString writes the surrounding quotes too; they are cut off so that the text also matches
  // in the middle of a longer JSON string, such as a path with a file name after it.
  std::string escaped = quoted.substr(1, quoted.size() - 2);
  if (escaped != text) replacements_.emplace_back(std::move(escaped), std::string(placeholder));
  // Sorted again on each Add, so callers may add in any order. Being stable, the sort lets the
  // first added win among equal texts: when the data directory is also the working directory, it
  // shows as <DATA_DIR>.
  std::stable_sort(replacements_.begin(), replacements_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string Masker::Apply(std::string_view line) const {
  std::string out(line);
  for (const auto& [from, to] : replacements_) replaceAll(out, from, to);
  return out;
}

void TranscriptWriter::MaskHostValues(const extproto::HelloAckFromHost& ack) {
  masker_.Add(ack.DataDir, "<DATA_DIR>");
  masker_.Add(ack.ExtensionDir, "<EXTENSION_DIR>");
  masker_.Add(ack.CWD, "<CWD>");
  std::string version;
  kivext::json::AppendString(version, ack.KivVersion);
  // The version is masked together with its key, because a bare "1.2" could also turn up in
  // unrelated text.
  masker_.Add("\"kiv_version\":" + version, "\"kiv_version\":\"<HOST_VERSION>\"");
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // DecodeNext moves pos past the character it read, so start to pos are that character's own
    // bytes, copied unchanged below when nothing is wrong with them.
    const char32_t c = DecodeNext(text, pos);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || IsBidiControl(c)) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else if (c == kReplacementChar) {
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

void TranscriptWriter::StampTimes(Clock::time_point start, bool stoppedClock) {
  stampFrom_ = start;
  stoppedClock_ = stoppedClock;
}

void TranscriptWriter::line(std::string_view marker, std::string_view text) {
  afterComment_ = false;
  if (stampFrom_) {
    const auto ms =
        stoppedClock_
            ? 0
            : std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *stampFrom_)
                  .count();
    std::string at = std::to_string(ms);
    // Pads to seven columns so the markers line up: "12" gets five blanks in front. A longer
    // number is written whole.
    if (at.size() < 7) at.insert(0, 7 - at.size(), ' ');
    out_ << at << " ms ";
  }
  out_ << marker << EscapeControls(masker_.Apply(text)) << '\n';
}

void TranscriptWriter::OnSent(std::string_view sent) {
  line("> ", sent);
  // Live: whoever reads the transcript as it comes sees each frame when it goes out.
  out_.flush();
}

void TranscriptWriter::OnEvent(const ExtEvent& ev, const Applied& applied) {
  switch (ev.kind) {
    case ExtEvent::Kind::kFrame:
    case ExtEvent::Kind::kMalformed:
      line("< ", ev.line);
      break;
    case ExtEvent::Kind::kDiagnostic:
      line("stderr: ", ev.line);
      break;
    case ExtEvent::Kind::kExited:
      Note("the extension " + ev.error);
      break;
    // These have no line of their own, but a problem the host found with the event is still
    // written below.
    case ExtEvent::Kind::kOverlong:
    case ExtEvent::Kind::kInputReady:
      break;
  }
  // The uncapitalised problem() counts without mirroring; a log that gets the same event writes
  // the problem from its own OnEvent, and mirroring would put it there twice.
  if (!applied.problem.empty()) problem(applied.problem);
  if (stampFrom_ && applied.answered) {
    const auto took = stoppedClock_ ? std::chrono::milliseconds(0)
                                    : std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Clock::now() - applied.answered->sent);
    Note("reply to " + DescribeRequest(*applied.answered) + " (id \"" + ev.id + "\") after " +
         std::to_string(took.count()) + " ms");
  }
  if (ev.kind == ExtEvent::Kind::kFrame &&
      ev.type == extproto::kTypeOf<extproto::ToolResultFromExt>)
    showToolText(ev.line);
  if (applied.panel) {
    for (const auto& row : DrawPanelBox(*applied.panel, kTranscriptWidth)) line("", row);
  }
  out_.flush();
}

void TranscriptWriter::Action(std::string_view text) {
  out_ << '\n';
  line("== ", text);
  if (mirror_ != nullptr) mirror_->Action(text);
}

void TranscriptWriter::Comment(std::string_view text) {
  // Only the first comment of a run gets a blank line before it.
  if (!afterComment_) out_ << '\n';
  line("", text);
  // Must follow line(), which clears the flag.
  afterComment_ = true;
}

void TranscriptWriter::Problem(std::string_view text) {
  problem(text);
  // The mirror gets a Warning, so the problem is counted in this writer alone.
  if (mirror_ != nullptr) mirror_->Warning(text);
}

void TranscriptWriter::problem(std::string_view text) {
  ++problems_;
  line("!! ", text);
}

void TranscriptWriter::Warning(std::string_view text) {
  line("!! ", text);
  if (mirror_ != nullptr) mirror_->Warning(text);
}

void TranscriptWriter::Note(std::string_view text) {
  line("== ", text);
}

}  // namespace kivext_host
