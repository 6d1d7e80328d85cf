// The guard's rules for shell commands. A command is cut into words and into the simple
// commands a shell would run (split at ;, |, &&, ||); each rule looks at one simple command
// and the pipeline it stands in. The rules catch the common shapes of irreversible damage,
// not every spelling a shell accepts: the guard is a seat belt, not a sandbox.
#include "policy.hpp"

#include <array>
#include <vector>

namespace guard {
namespace {

// Longer commands are refused unread: no one types them, and reading them costs time on the
// task the host waits for.
constexpr std::size_t kMaxCommand = 65536;

struct SimpleCommand {
  std::vector<std::string> words;  // the program first, "sudo" and the like left out
  bool pipedFromDownload = false;  // an earlier command of its pipeline is curl or wget
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Splits command into simple commands. Quotes are not interpreted: a quoted ";" splits too,
// which can only make the guard look at more, never at less.
std::vector<SimpleCommand> simpleCommands(std::string_view command) {
  std::vector<SimpleCommand> out(1);
  bool downloadInPipeline = false;
  std::string word;
  auto endWord = [&] {
    if (word.empty()) return;
    SimpleCommand& cur = out.back();
    const bool prefix = word == "sudo" || word == "doas" || word == "exec" || word == "command";
    if (!(cur.words.empty() && prefix)) cur.words.push_back(word);
    word.clear();
  };
  auto endCommand = [&](bool pipe) {
    endWord();
    const SimpleCommand& cur = out.back();
    if (!cur.words.empty() && (cur.words[0] == "curl" || cur.words[0] == "wget")) {
      downloadInPipeline = true;
    }
    if (!pipe) downloadInPipeline = false;
    out.emplace_back();
    out.back().pipedFromDownload = pipe && downloadInPipeline;
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    const bool doubled = i + 1 < command.size() && command[i + 1] == c;
    if (c == ';' || c == '\n') {
      endCommand(false);
    } else if ((c == '&' || c == '|') && doubled) {
      endCommand(false);
      ++i;
    } else if (c == '|') {
      endCommand(true);
    } else if (c == '&') {
      endCommand(false);
    } else if (isSpace(c)) {
      endWord();
    } else {
      word += c;
    }
  }
  endWord();
  return out;
}

bool isFlag(const std::string& w) {
  return w.size() > 1 && w[0] == '-';
}

// Whether the short flags of w (as in "-rf") or its long form name the option.
bool hasFlag(const std::string& w, std::string_view shortLetters, std::string_view longName) {
  if (!isFlag(w)) return false;
  if (w.size() > 2 && w[1] == '-') return std::string_view(w).substr(2) == longName;
  return w.find_first_of(shortLetters, 1) != std::string::npos;
}

bool isRootOrHome(const std::string& target) {
  static constexpr std::array<std::string_view, 10> kTargets = {
      "/", "/*", "~", "~/", "~/*", "$HOME", "$HOME/", "$HOME/*", "${HOME}", "/home"};
  for (std::string_view t : kTargets) {
    if (target == t) return true;
  }
  return false;
}

bool recursiveDeleteOfRootOrHome(const SimpleCommand& c) {
  if (c.words.empty() || c.words[0] != "rm") return false;
  bool recursive = false, target = false;
  for (std::size_t i = 1; i < c.words.size(); ++i) {
    recursive = recursive || hasFlag(c.words[i], "rR", "recursive");
    target = target || (!isFlag(c.words[i]) && isRootOrHome(c.words[i]));
  }
  return recursive && target;
}

bool formatsFileSystem(const SimpleCommand& c) {
  return !c.words.empty() && c.words[0].starts_with("mkfs");
}

bool writesOverDevice(const SimpleCommand& c) {
  if (c.words.empty() || c.words[0] != "dd") return false;
  for (const std::string& w : c.words) {
    if (w.starts_with("of=/dev/") && w != "of=/dev/null") return true;
  }
  return false;
}

bool runsDownloadedScript(const SimpleCommand& c) {
  if (!c.pipedFromDownload || c.words.empty()) return false;
  const std::string& p = c.words[0];
  return p == "sh" || p == "bash" || p == "zsh" || p == "dash";
}

bool opensEverything(const SimpleCommand& c) {
  if (c.words.empty() || c.words[0] != "chmod") return false;
  bool recursive = false, root = false;
  for (std::size_t i = 1; i < c.words.size(); ++i) {
    recursive = recursive || hasFlag(c.words[i], "R", "recursive");
    root = root || c.words[i] == "/";
  }
  return recursive && root;
}

struct Rule {
  bool (*matches)(const SimpleCommand&);
  const char* reason;
};

constexpr std::array<Rule, 5> kRules = {{
    {recursiveDeleteOfRootOrHome, "deletes the root or a home directory"},
    {formatsFileSystem, "formats a file system"},
    {writesOverDevice, "writes over a device"},
    {runsDownloadedScript, "runs a downloaded script unread"},
    {opensEverything, "changes the permissions of the whole file system"},
}};

// ":(){ :|:& };:" in any spacing and under any name: a function that pipes itself into itself
// in the background until the process table is full.
bool isForkBomb(std::string_view command) {
  // A name and a body are short; looking only that far keeps a long command linear.
  constexpr std::size_t kNameMax = 64, kBodyMax = 256;
  std::string s;
  for (char c : command) {
    if (!isSpace(c)) s += c;
  }
  for (std::size_t open = s.find("(){"); open != std::string::npos;
       open = s.find("(){", open + 1)) {
    std::size_t start = open;
    while (start > 0 && open - start < kNameMax && s[start - 1] != ';' && s[start - 1] != '&' &&
           s[start - 1] != '|') {
      --start;
    }
    const std::string name = s.substr(start, open - start);
    const std::string_view body = std::string_view(s).substr(open, kBodyMax);
    if (!name.empty() && body.find(name + "|" + name + "&") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> DangerIn(std::string_view command) {
  if (command.size() > kMaxCommand) return "is too long for the guard to read";
  if (isForkBomb(command)) return "is a fork bomb";
  for (const SimpleCommand& c : simpleCommands(command)) {
    for (const Rule& r : kRules) {
      if (r.matches(c)) return std::string(r.reason);
    }
  }
  return std::nullopt;
}

}  // namespace guard
