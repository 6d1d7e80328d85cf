// guard: blocks dangerous tool calls, redacts secrets, holds turns while paused.
#include <chrono>
#include <cstdio>

#include <kivext/kivext.hpp>

#include "guard.hpp"

int main() {
  auto ext = kivext::New("guard", "1.0.0");
  guard::Guard::Register(*ext);
  const kivext::Status st = ext->Run();
  (void)ext->WaitForTasks(std::chrono::seconds(2));
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}
