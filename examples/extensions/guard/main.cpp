// guard: blocks dangerous tool calls, redacts secrets, holds turns while paused.
#include <kivext/kivext.hpp>

#include "guard.hpp"

int main() {
  auto ext = kivext::New("guard", "1.0.0");
  guard::Guard::Register(*ext);
  return kivext::RunAndExit(*ext);
}
