/*
 * Turns the host's arguments into an Options value, or into an error message for main to print.
 * ParseOptions draws one option name at a time from an OptionScanner, treats it as a switch, a
 * text, a size or a duration, and returns at the first thing it cannot accept, so a caller gets a
 * complete Options or none. What follows the options becomes the extension's command line, taken
 * once the loop is over. HelpText is written by hand, so a new option has to be added there too.
 */
#include "options.hpp"

#include <cstdint>

#include "command_line.hpp"

namespace kivext_host {

using kivext::Error;

namespace {

// The smallest --log-max: room for a few lines and the one saying the log stopped.
constexpr std::uint64_t kMinLogMax = 1024;

// "65536", "512K", "64M", "2G" (powers of 1024).
kivext::Result<std::uint64_t> parseBytes(const std::string& name, const std::string& text) {
  // i ends at the first character that is not part of the number, and the checks below judge the
  // text by where it stopped: "512K" gives value 512 and i 3.
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Leaves before value * 10 + 9 could pass the 64-bit limit. The digit it stops at stays
    // unread, so the final check refuses the text; without this a very long number could wrap
    // round to a small, acceptable one.
    if (value > (UINT64_MAX - 9) / 10) break;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  std::uint64_t unit = 1;
  // A unit counts just when it is the single last character. In "64MB" two characters are left
  // after the digits, so the switch is skipped, i stays at 2 and the size is refused.
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 'K':
      case 'k':
        unit = 1024;
        break;
      case 'M':
      case 'm':
        unit = 1024 * 1024;
        break;
      case 'G':
      case 'g':
        unit = 1024 * 1024 * 1024;
        break;
      default:
        // Zero marks a last character that is no unit, including a digit the overflow test left
        // behind.
        unit = 0;
    }
    if (unit != 0) ++i;
  }
  // The ceiling is 2^50 bytes, so with G the largest number taken is 2^50 / 2^30 = 1048576.
  constexpr std::uint64_t kMax = 1ULL << 50;
  // The order matters: unit is known to be non-zero before the division, and value is within kMax
  // / unit before the multiplication, which therefore cannot overflow. A bare "K" gets past the
  // first tests, since the unit moved i to 1, and fails on the minimum as 0 * 1024.
  if (i == 0 || i != text.size() || unit == 0 || value > kMax / unit || value * unit < kMinLogMax) {
    return Error{name + " wants a size in bytes of " + std::to_string(kMinLogMax) +
                 " or more, as in 65536, 512K or 64M; got \"" + text + "\""};
  }
  return value * unit;
}

}  // namespace

// A repeated option overwrites the earlier value. Since an error ends the parse at once, --help
// does not rescue a command line that also holds an unknown option.
kivext::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  OptionScanner scan(args);
  while (auto arg = scan.Next()) {
    // Switches share one path: the name picks a field, which is set after NoValue has accepted the
    // option, so "--frames=yes" is an error and does not count as true.
    bool* flag = nullptr;
    if (*arg == "--help" || *arg == "-h") flag = &o.help;
    if (*arg == "--version") flag = &o.version;
    if (*arg == "--frames") flag = &o.frames;
    if (*arg == "--strict") flag = &o.strict;
    if (*arg == "--watch") flag = &o.watch;
    if (*arg == "--fake-clock") flag = &o.fakeClock;
    if (flag != nullptr) {
      if (auto st = scan.NoValue(); !st) return st.error();
      *flag = true;
      continue;
    }
    std::string* target = nullptr;
    if (*arg == "--data-dir") target = &o.dataDir;
    if (*arg == "--provider") target = &o.provider;
    if (*arg == "--model") target = &o.model;
    if (*arg == "--run") target = &o.run;
    if (*arg == "--script") target = &o.script;
    if (*arg == "--log") target = &o.log;
    if (*arg == "--record") target = &o.record;
    if (target != nullptr) {
      auto v = scan.Value();
      if (!v) return v.error();
      *target = std::move(*v);
      // An empty text is refused here for the directory alone. The other fields keep it, and for
      // run and script it reads as not given.
      if (target == &o.dataDir && target->empty()) return Error{"--data-dir needs a directory"};
      continue;
    }
    if (*arg == "--log-max") {
      auto v = scan.Value();
      if (!v) return v.error();
      auto bytes = parseBytes(*arg, *v);
      if (!bytes) return bytes.error();
      o.logMax = *bytes;
      continue;
    }
    if (*arg == "--timeout" || *arg == "--quiet") {
      auto v = scan.Value();
      if (!v) return v.error();
      auto ms = ParseMilliseconds(*arg, *v);
      if (!ms) return ms.error();
      (*arg == "--timeout" ? o.timeout : o.quiet) = *ms;
      continue;
    }
    // The branches above end in continue or return, so getting here means that no name matched.
    return Error{"unknown option " + *arg + " (see --help)"};
  }
  // Runs after the loop, so a faulty option elsewhere is reported first. A ':' is let through as
  // well, for the host's own commands such as ":tool".
  if (!o.run.empty() && !o.run.starts_with('/') && !o.run.starts_with(':')) {
    return Error{"--run wants a command with its slash, as in --run /" + o.run + " (see --help)"};
  }
  o.command = scan.Rest();
  // main prints the help or the version and leaves before it would need an extension, so these two
  // do without one.
  if (o.command.empty() && !o.help && !o.version) {
    return Error{"no extension given: kivext-host [options] -- EXTENSION [ARGS...] (see --help)"};
  }
  return o;
}

// The raw string opens right at "Usage" and ends with a line feed, so the caller adds none. The
// defaults in it (5000, 200, 64M, mock, mock-model) repeat the initial values in Options and have
// to be changed together with them.
std::string HelpText() {
  return R"(Usage: kivext-host [options] -- EXTENSION [ARGS...]

Runs EXTENSION as the host application would: starts it with its stdin and stdout on
pipes, speaks the frame protocol with it, and lets you use its commands, tools and panels.

With a terminal on stdin and stdout it runs full-screen; type at the prompt:
  /NAME ARGS            invoke the extension's command NAME
  :tool NAME JSON       call the tool NAME with JSON arguments, as the model would
                        (through the extension's tool_call intercept, if it has one)
  :tool! NAME JSON      call the tool directly, past any intercept
  :event NAME [JSON]    send the event NAME with the JSON object's fields
  :intercept KIND [JSON] send an event_intercept of KIND and show the answer
  :turn TEXT            run a model turn whose assistant message is TEXT
  :help                 show the keys and these commands (F1 does in either focus)
  :restart              stop the extension (if it runs) and start it again
  :quit                 shut the extension down and leave (Ctrl-C does the same)
Keys: Tab moves the focus between the panel and the prompt; in the panel arrows, text,
Enter, Backspace and Esc go to the extension (an Esc it makes no use of closes the
panel), and a paste is one "rune" frame of text, never keys; Ctrl-X closes the panel;
Ctrl-L shows or hides the frame log; F1 shows the help. PgUp/PgDn scroll a panel taller
than its box (Home/End too while no line is marked), or, at the prompt, the messages or
the frame log. The prompt edits like a shell's line (arrows, Home/End, Ctrl-A/E/U/K/W,
Delete, Up/Down for the lines entered before). The terminal's sequences come from
terminfo (TERM); a terminal that cannot move its cursor is refused. Without a UTF-8
locale the screen is drawn in ASCII.

Otherwise, or with --script, it runs a script (one action a line) and prints a
transcript of every frame both ways:
  command NAME [ARGS]   tool NAME JSON        call NAME JSON      key NAME [TEXT]
  close [PANEL]         panel ID              turn TEXT           raw LINE
  event [NAME] JSON-OBJECT                    intercept [KIND] JSON-OBJECT
  shutdown              # comment
A TEXT is the rest of the line, or a JSON string when it starts with a double quote.

Options:
  --data-dir DIR      the data directory given to the extension (default:
                      $XDG_DATA_HOME/kivext-host/NAME, else ~/.local/share/kivext-host/NAME,
                      NAME being the extension's name reduced to [A-Za-z0-9._-])
  --provider NAME     the model provider given to the extension (default: mock)
  --model NAME        the model given to the extension (default: mock-model)
  --run '/NAME ARGS'  invoke a command right after the handshake
  --script FILE       run the script in FILE ("-": standard input)
  --timeout MS        wait at most MS for the handshake and for each answer (default: 5000)
  --quiet MS          in a script, listen MS after an action that gets no answer (default: 200)
  --strict            in a script, a key that gets no render or notify within the timeout
                      fails the run (by default the quiet time ends the wait: "== no reply")
  --frames            start with the frame log shown
  --log FILE          write every frame both ways to FILE, as a transcript shows them
  --log-max SIZE      stop the log, with a last line saying so, at SIZE bytes (default:
                      64M; K, M and G are powers of 1024)
  --watch             full-screen: restart the extension when its executable changes on
                      disk, and open again the panel a command had opened
  --record FILE       full-screen: write what you do to FILE as a script that --script
                      replays (with --fake-clock, to the same transcript every time)
  --fake-clock        the host's clock stands still: the times it reports (a turn's) are
                      0 ms, so transcripts never vary
  --help              show this text
  --version           show the version

Example:
  kivext-host --run /todo -- build/default/examples/extensions/todo/todo-panel
)";
}

}  // namespace kivext_host
