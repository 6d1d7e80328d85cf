// The extension measured by runloop_bench: a trivial tool "t" that answers "ok", and a tool
// "block" whose handler sleeps 20 ms before it answers, as one that waits on a lock or a disk.
#include <chrono>
#include <cstdio>
#include <thread>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>

int main() {
  auto ext = kivext::New("bench", "1");
  ext->Tool("t", "", kivext::RawJSON("{}"),
            [](const kivext::RawJSON&) { return kivext::TextResult("ok"); });
  ext->Tool("block", "", kivext::RawJSON("{}"), [](const kivext::RawJSON&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return kivext::TextResult("ok");
  });
  kivext::Status st = ext->Run();
  ext->WaitForTasks(std::chrono::seconds(2));
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}
