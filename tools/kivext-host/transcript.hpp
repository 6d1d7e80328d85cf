// The readable record of a script run: every frame both ways, the extension's diagnostic
// lines, the host's own reports, and each panel drawn as the host shows it.
//
// Markers at the start of each line:
//   "> "       a frame the host sent          "< "  a line the extension wrote on stdout
//   "stderr: " a diagnostic line              "!! " a problem the host found
//   "== "      an action of the script        "# "  a comment of the script
//   "  text| "  a line of a tool result's text ("  error| " for an error result)
// Values that differ between machines (the data and extension directories, the working
// directory, the host's version) are written as placeholders, so a transcript can serve as a
// golden file.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_session.hpp"

namespace kivext_host {

inline constexpr std::size_t kTranscriptWidth = 80;

// Replaces machine-dependent texts by placeholders. Longer texts are replaced first, so a
// data directory inside the working directory becomes <DATA_DIR>, not <CWD>/....
class Masker {
 public:
  // Adds a replacement of text (as it stands and as it appears escaped inside a JSON string)
  // by placeholder. Texts shorter than two bytes, such as "/", are never replaced.
  void Add(std::string_view text, std::string_view placeholder);
  std::string Apply(std::string_view line) const;

 private:
  std::vector<std::pair<std::string, std::string>> replacements_;
};

// Returns text fit for a terminal as it stands: control characters (C0, DEL, C1) and the
// bidirectional controls (IsBidiControl) are written as JSON escapes (\u001b, \u202e), and bytes
// that are not UTF-8 become U+FFFD, so a line the extension wrote cannot move the cursor or retitle
// the terminal the transcript goes to.
std::string EscapeControls(std::string_view text);

class TranscriptWriter : public SessionListener {
 public:
  explicit TranscriptWriter(std::ostream& out) : out_(out) {}

  // Masks the values of the hello_ack the host is about to send.
  void MaskHostValues(const extproto::HelloAckFromHost& ack);

  void OnSent(std::string_view line) override;
  void OnEvent(const ExtEvent& ev, const Applied& applied) override;

  void Action(std::string_view text);   // "== text", after a blank line
  void Comment(std::string_view line);  // the script's comment, as written
  void Problem(std::string_view text);  // "!! text"; counted
  void Warning(std::string_view text);  // "!! text"; not counted
  void Note(std::string_view text);     // "== text"

  std::size_t problems() const noexcept { return problems_; }

  // What the host reports by itself (Action, Problem, Warning) goes to log as well, so a
  // --log beside the transcript has the host's problems too; what the extension's events bring
  // each writer writes from its own OnEvent. log must outlive this writer.
  void MirrorReportsTo(TranscriptWriter* log) noexcept { mirror_ = log; }

  // Starts every line with the milliseconds since start ("    12 ms "; 0 with a stopped
  // clock), and follows each reply with a note of the request it answers and the time it
  // took: for a log, where times matter more than sameness.
  void StampTimes(Clock::time_point start, bool stoppedClock);

 private:
  void line(std::string_view marker, std::string_view text);
  void problem(std::string_view text);  // counted, not mirrored
  void showToolText(std::string_view frame);

  std::ostream& out_;
  Masker masker_;
  std::size_t problems_ = 0;
  bool afterComment_ = false;  // comment lines in a row stay together
  std::optional<Clock::time_point> stampFrom_;
  bool stoppedClock_ = false;
  TranscriptWriter* mirror_ = nullptr;
};

}  // namespace kivext_host
