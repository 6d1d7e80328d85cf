// hello: the smallest useful extension, shown in the project's README.
#include <atomic>
#include <memory>
#include <string>

#include <kivext/kivext.hpp>

int main() {
  auto ext = kivext::New("hello", "1.0.0");
  // State the handlers share lives as long as they do: each one holds it.
  auto presses = std::make_shared<std::atomic<int>>(0);

  // "/hello NAME" opens a panel that greets NAME.
  ext->Command("hello", "greet someone in a panel", [](const std::string& args) {
    const std::string who = args.empty() ? "world" : args;
    return kivext::OpenPanel("hello-main", "Hello", {"Hello, " + who + "!"}, "any key counts");
  });

  // The model can call "shout" with any JSON arguments; it gets them back as text.
  ext->Tool("shout", "echo the arguments back", kivext::RawJSON(R"({"type":"object"})"),
            [](const kivext::RawJSON& args) { return kivext::TextResult(args.bytes()); });

  // Keys pressed in the panel arrive one at a time, in order; each one re-renders it. A
  // handler that needs the handle takes it as its first argument.
  ext->OnPanelKey("hello-main", [presses](kivext::Extension& handle, const std::string& key,
                                          const std::string&) {
    const int n = ++*presses;
    (void)handle.RenderPanel("hello-main", "Hello",
                             {"last key: " + key, kivext::Format("keys: %d", n)}, "any key counts");
  });

  // Runs until the host shuts the extension down, lets the requests already read finish,
  // and ends the process with the right status.
  return kivext::RunAndExit(*ext);
}
