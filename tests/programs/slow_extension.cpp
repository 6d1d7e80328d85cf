// An extension whose handlers take their time, for the tests of how a program ends: "sleep MS"
// answers after MS milliseconds, "stuck" never answers, "big N" answers with a text of N
// bytes, "notes N" sends N notify frames of 1,000 bytes before it answers, and each key of
// panel "slow" sleeps for the milliseconds its text names, then renders; "print TEXT" prints
// TEXT through C stdio, with no line feed and no flush. Tool "fill" answers with a block
// "before", then a text block of "bytes" bytes filled in pieces of 1,000, throwing after them
// when "throw" is true. Its state lives as its handlers do.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <kivext/kivext.hpp>

namespace {

struct Counts {
  std::mutex mu;
  int keys = 0;
};

// The whole number after "key": in args, 0 when there is none.
std::size_t number(const std::string& args, const std::string& key) {
  const std::size_t at = args.find("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::stoul(args.substr(at + key.size() + 3));
}

std::chrono::milliseconds millis(const std::string& text) {
  return std::chrono::milliseconds(text.empty() ? 0 : std::stoi(text));
}

}  // namespace

int main() {
  auto ext = kivext::New("slow", "1.0.0");
  auto counts = std::make_shared<Counts>();
  ext->Command("sleep", "answer after ARGS milliseconds", [](const std::string& args) {
    std::this_thread::sleep_for(millis(args));
    return kivext::Display("slept " + args);
  });
  // The same, saying on stderr first that its handler has begun, for a test that must act
  // only once the call is in a handler (a sanitizer's own threads may sleep too, so a thread
  // asleep says nothing).
  ext->Command("nap", "say so on stderr, then answer after ARGS milliseconds",
               [](kivext::Extension& e, const std::string& args) {
                 e.Logf("napping %s ms", args);
                 std::this_thread::sleep_for(millis(args));
                 return kivext::Display("slept " + args);
               });
  ext->Command("stuck", "never answer", [](const std::string&) -> kivext::Response {
    static std::mutex mu;
    static std::condition_variable never;
    std::unique_lock<std::mutex> lock(mu);
    never.wait(lock, [] { return false; });
    return kivext::Noop();
  });
  ext->Command("big", "answer with ARGS bytes", [](const std::string& args) {
    return kivext::Display(std::string(static_cast<std::size_t>(std::stoul(args)), 'x'));
  });
  ext->Command("notes", "send ARGS notes, then answer",
               [](kivext::Extension& e, const std::string& args) {
                 const int n = std::stoi(args);
                 for (int i = 0; i < n; ++i) e.Notify("info", std::string(1000, 'n'));
                 return kivext::Display("noted");
               });
  ext->Command("print", "print ARGS through stdio, unflushed", [](const std::string& args) {
    std::printf("%s", args.c_str());
    return kivext::Noop();
  });
  ext->Tool("fill", "a text of \"bytes\" bytes after a block, then a throw if \"throw\"",
            kivext::RawJSON(R"({"type":"object"})"), [](const kivext::RawJSON& args) {
              const std::string a(args.bytes());
              const std::size_t bytes = number(a, "bytes");
              const bool fail = a.find(R"("throw":true)") != std::string::npos;
              kivext::ToolResult r = kivext::StreamedTextResult([bytes, fail](kivext::ToolText& t) {
                for (std::size_t done = 0; done < bytes; done += 1000) {
                  t.Append(std::string(std::min<std::size_t>(1000, bytes - done), 'y'));
                }
                if (fail) throw std::runtime_error("the fill failed");
              });
              r.Content.push_back(kivext::Text("before"));
              return r;
            });
  ext->OnPanelKey(
      "slow", [counts](kivext::Extension& e, const std::string& key, const std::string& text) {
        std::this_thread::sleep_for(millis(text));
        std::lock_guard<std::mutex> lock(counts->mu);
        ++counts->keys;
        (void)e.RenderPanel("slow", key, {kivext::Format("keys: %d", counts->keys)}, "");
      });
  return kivext::RunAndExit(*ext);
}
