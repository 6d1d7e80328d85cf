// The extension measured by runloop_bench: one trivial tool "t" that answers "ok".
#include <chrono>
#include <cstdio>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>

int main() {
  auto ext = kivext::New("bench", "1");
  ext->Tool("t", "", kivext::RawJSON("{}"),
            [](const kivext::RawJSON&) { return kivext::TextResult("ok"); });
  kivext::Status st = ext->Run();
  ext->WaitForTasks(std::chrono::seconds(2));
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}
