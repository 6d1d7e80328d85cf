// todo-panel's own entry on a disk where every flush takes 300 ms, made so through the save's
// system-call seam, for the tests of how the program ends while saves are slow.
#include <chrono>
#include <thread>

#include <kivext/file_sys.hpp>
#include "entry.hpp"

namespace {

int slowFsync(int fd) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return kivext::RealFileSys().fsync(fd);
}

}  // namespace

int main() {
  kivext::ActiveFileSys().fsync = &slowFsync;
  return todo::runEntry();
}
