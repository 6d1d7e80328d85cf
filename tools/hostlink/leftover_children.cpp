#include "leftover_children.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace kivext_host {
namespace {

using Clock = std::chrono::steady_clock;

// A process that ends its children may leave grandchildren, which then become the host's;
// each round ends one generation, and a fork bomb cannot hold the host for ever.
constexpr int kRounds = 4;

// Reads the parent's pid and the state from /proc/PID/stat (after the name's last ')').
bool readStat(const char* pid, long& parent, char& state) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');
  return close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2;
}

// Returns this process's living children but except; reaps the ones that have ended.
std::vector<pid_t> livingChildren(pid_t except) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  const long self = ::getpid();
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    long parent = 0;
    char state = '?';
    if (!readStat(e->d_name, parent, state) || parent != self) continue;
    const auto pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    if (pid == except) continue;
    int status = 0;
    if (state == 'Z' || ::waitpid(pid, &status, WNOHANG) == pid) {
      (void)::waitpid(pid, &status, WNOHANG);
      continue;
    }
    out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

bool waitGone(pid_t except, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (!livingChildren(except).empty()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

int EndLeftoverChildren(pid_t except, std::chrono::milliseconds grace) noexcept {
  int sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto children = livingChildren(except);
    if (children.empty()) break;
    for (pid_t pid : children) ::kill(pid, SIGTERM);
    sent = SIGTERM;
    if (waitGone(except, grace)) continue;
    for (pid_t pid : livingChildren(except)) ::kill(pid, SIGKILL);
    sent = SIGKILL;
    (void)waitGone(except, std::chrono::milliseconds(2000));
  }
  return sent;
}

}  // namespace kivext_host
