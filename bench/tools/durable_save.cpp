// durable_save: the bare cost of one atomic, durable save, measured beside the todo-panel
// benchmarks. Usage: durable_save TARGET CONTENT_FILE
// For each line on stdin it saves CONTENT_FILE's bytes over TARGET the durable way (a new
// file in the same directory, written, flushed to disk, renamed over TARGET, then the
// directory flushed) and answers with one line: the nanoseconds that save took.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool save(const std::string& dir, const std::string& target, const std::string& bytes) {
  const std::string temp = dir + "/.bare-save.tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok) return false;
  if (::rename(temp.c_str(), target.c_str()) != 0) return false;
  const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return false;
  const bool synced = ::fsync(dirfd) == 0;
  ::close(dirfd);
  return synced;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: durable_save TARGET CONTENT_FILE\n";
    return 2;
  }
  const std::string target = argv[1];
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  std::string bytes;
  {
    std::FILE* f = std::fopen(argv[2], "rb");
    if (f == nullptr) return 1;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    static_cast<void>(std::fclose(f));
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto start = std::chrono::steady_clock::now();
    if (!save(dir, target, bytes)) return 1;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::cout << ns << std::endl;
  }
  return 0;
}
