// Finding and replacing secrets: tokens that start with the prefix a well-known service gives
// its keys and go on long enough to be one. Text is scanned once; JSON arguments are read
// and written again with every string scanned, so what comes out is still one JSON value.
#include <array>
#include <string>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

#include "policy.hpp"

namespace guard {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Arguments nested deeper than this are refused rather than read: no tool takes them.
constexpr int kMaxDepth = 64;

enum class Tail { kKeyChars, kUpperDigits };

struct SecretKind {
  std::string_view prefix;
  std::size_t minTail;  // characters after the prefix that make it a key, not a word
  Tail tail;
};

constexpr std::array<SecretKind, 5> kSecretKinds = {{
    {"sk-", 20, Tail::kKeyChars},          // model provider API keys
    {"ghp_", 30, Tail::kKeyChars},         // GitHub personal access tokens
    {"github_pat_", 30, Tail::kKeyChars},  // GitHub fine-grained tokens
    {"xoxb-", 20, Tail::kKeyChars},        // Slack bot tokens
    {"AKIA", 16, Tail::kUpperDigits},      // AWS access key ids
}};

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool inTail(char c, Tail t) {
  if (t == Tail::kKeyChars) return isKeyChar(c);
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Returns the length of the secret that starts at text[i], or 0.
std::size_t secretAt(std::string_view text, std::size_t i) {
  for (const SecretKind& k : kSecretKinds) {
    if (text.substr(i, k.prefix.size()) != k.prefix) continue;
    std::size_t end = i + k.prefix.size();
    while (end < text.size() && inTail(text[end], k.tail)) ++end;
    if (end - i - k.prefix.size() >= k.minTail) return end - i;
  }
  return 0;
}

kivext::Status copyValue(kivext::json::Reader& r, kivext::json::Writer& w, int depth, int& count);

kivext::Status copyContainer(kivext::json::Reader& r, kivext::json::Writer& w, bool object,
                             int depth, int& count) {
  if (depth >= kMaxDepth) return r.ErrorHere("nested too deeply to check");
  if (object) {
    if (kivext::Status st = r.BeginObject(); !st.ok()) return st;
    w.BeginObject();
    std::string key;
    for (;;) {
      kivext::Result<bool> more = r.NextKey(key);
      if (!more.ok()) return more.error();
      if (!*more) break;
      w.Key(key);
      if (kivext::Status st = copyValue(r, w, depth + 1, count); !st.ok()) return st;
    }
    w.EndObject();
    return {};
  }
  if (kivext::Status st = r.BeginArray(); !st.ok()) return st;
  w.BeginArray();
  for (;;) {
    kivext::Result<bool> more = r.NextElement();
    if (!more.ok()) return more.error();
    if (!*more) break;
    if (kivext::Status st = copyValue(r, w, depth + 1, count); !st.ok()) return st;
  }
  w.EndArray();
  return {};
}

kivext::Status copyValue(kivext::json::Reader& r, kivext::json::Writer& w, int depth, int& count) {
  using kivext::json::Kind;
  kivext::Result<Kind> kind = r.Peek();
  if (!kind.ok()) return kind.error();
  switch (*kind) {
    case Kind::kObject:
    case Kind::kArray:
      return copyContainer(r, w, *kind == Kind::kObject, depth, count);
    case Kind::kString: {
      std::string s;
      if (kivext::Status st = r.ReadString(s); !st.ok()) return st;
      w.String(RedactSecrets(s, count));
      return {};
    }
    default: {  // numbers, booleans and null, as they stand
      kivext::Result<std::string_view> raw = r.ReadRaw();
      if (!raw.ok()) return raw.error();
      return w.Raw(*raw);
    }
  }
}

}  // namespace

std::string RedactSecrets(std::string_view text, int& count) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const bool boundary = i == 0 || !isKeyChar(text[i - 1]);
    if (const std::size_t n = boundary ? secretAt(text, i) : 0; n > 0) {
      out += kRedacted;
      ++count;
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

kivext::Result<kivext::RawJSON> RedactArgs(const kivext::RawJSON& args, int& count) {
  kivext::json::Reader r(args.bytes());
  kivext::json::Writer w;
  int found = 0;
  if (kivext::Status st = copyValue(r, w, 0, found); !st.ok()) return st.error();
  if (kivext::Status st = r.Finish(); !st.ok()) return st.error();
  count += found;
  return kivext::RawJSON(w.take());
}

std::optional<std::string> CommandIn(const kivext::RawJSON& args) {
  kivext::Result<CommandArgs> got =
      kivext::json::DecodeObject<CommandArgs>(args.bytes(), kCommandFields, "args");
  if (!got || got->command.empty()) return std::nullopt;
  return std::move(got->command);
}

}  // namespace guard
