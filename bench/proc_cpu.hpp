// The CPU time a process has had, read from /proc, for benchmarks that measure a server from
// outside it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// The CPU time all threads of process pid have had so far, in microseconds: the scheduler's
// own sum (nanoseconds) where it shows it, else utime + stime in clock ticks.
inline double cpuMicros(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  bool precise = true;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "sched");
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
      if (line.rfind("se.sum_exec_runtime", 0) != 0) continue;
      total += std::stod(line.substr(line.find(':') + 1)) * 1000.0;  // ms
      found = true;
      break;
    }
    if (!found) precise = false;
  }
  if (precise && !ec) return total;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields 14 and 15 (utime, stime) counted after the command's closing parenthesis.
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : stat.substr(at + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return 0;
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The children of process pid (those of each of its threads), where the kernel lists them.
inline std::vector<pid_t> childPids(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "children");
    pid_t child;
    while (in >> child) out.push_back(child);
  }
  return out;
}

// cpuMicros of pid and of its children (one level: a bridge and the extension it runs).
inline double treeCpuMicros(pid_t pid) {
  double total = cpuMicros(pid);
  for (pid_t c : childPids(pid)) total += cpuMicros(c);
  return total;
}

}  // namespace bench
