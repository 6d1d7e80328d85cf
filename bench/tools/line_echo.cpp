// The baseline for runloop_bench: the least a program can do per frame. It reads its stdin
// with a buffered reader and answers every line with one fixed tool_result line, in one
// write, so the benchmark can compare the run loop with the limit of the pipe itself.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The same bytes the bench extension sends for each request.
constexpr char kReply[] =
    "{\"type\":\"tool_result\",\"id\":\"b\",\"content\":[{\"type\":\"text\",\"text\":\"ok\"}]}\n";

bool writeAll(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main() {
  std::vector<char> buf(65536);
  std::size_t begin = 0, end = 0;
  for (;;) {
    if (end == buf.size()) {
      if (begin > 0) {
        std::memmove(buf.data(), buf.data() + begin, end - begin);
        end -= begin;
        begin = 0;
      } else {
        buf.resize(buf.size() * 2);  // a long line: grow, as a buffered line reader does
      }
    }
    ssize_t n = ::read(STDIN_FILENO, buf.data() + end, buf.size() - end);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    end += static_cast<std::size_t>(n);
    while (const void* lf = std::memchr(buf.data() + begin, '\n', end - begin)) {
      begin = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
      if (!writeAll(kReply, sizeof kReply - 1)) return 1;
    }
    if (begin == end) begin = end = 0;
  }
}
