// hello: the smallest useful extension, shown in the project's README.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include <kivext/kivext.hpp>

int main() {
  auto ext = kivext::New("hello", "1.0.0");
  std::atomic<int> presses{0};

  // "/hello NAME" opens a panel that greets NAME.
  ext->Command("hello", "greet someone in a panel", [](const std::string& args) {
    const std::string who = args.empty() ? "world" : args;
    return kivext::OpenPanel("hello-main", "Hello", {"Hello, " + who + "!"}, "any key counts");
  });

  // The model can call "shout" with any JSON arguments; it gets them back as text.
  ext->Tool("shout", "echo the arguments back", kivext::RawJSON(R"({"type":"object"})"),
            [](const kivext::RawJSON& args) { return kivext::TextResult(args.bytes()); });

  // Keys pressed in the panel arrive one at a time, in order; each one re-renders it.
  ext->OnPanelKey("hello-main", [&](const std::string& key, const std::string&) {
    const int n = ++presses;
    (void)ext->RenderPanel("hello-main", "Hello",
                           {"last key: " + key, kivext::Format("keys: %d", n)}, "any key counts");
  });

  const kivext::Status st = ext->Run();
  (void)ext->WaitForTasks(std::chrono::seconds(2));  // let late replies go out
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}
