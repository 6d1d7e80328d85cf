// An extension whose handlers take their time, for the tests of how a program ends: "sleep MS"
// answers after MS milliseconds, "stuck" never answers, "big N" answers with a text of N
// bytes, "notes N" sends N notify frames of 1,000 bytes before it answers, and each key of
// panel "slow" sleeps for the milliseconds its text names, then renders; "print TEXT" prints
// TEXT through C stdio, with no line feed and no flush. Its state lives as its handlers do.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <kivext/kivext.hpp>

namespace {

struct Counts {
  std::mutex mu;
  int keys = 0;
};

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
  ext->OnPanelKey(
      "slow", [counts](kivext::Extension& e, const std::string& key, const std::string& text) {
        std::this_thread::sleep_for(millis(text));
        std::lock_guard<std::mutex> lock(counts->mu);
        ++counts->keys;
        (void)e.RenderPanel("slow", key, {kivext::Format("keys: %d", counts->keys)}, "");
      });
  return kivext::RunAndExit(*ext);
}
