// The floor for any MCP server on stdio, for mcp_bench: it reads its stdin with a buffered
// reader and answers each request line with a fixed result carrying the request's id
// ("initialize" its result, any other request a tool result saying "ok"; a line without an
// id, a notification, nothing), the answers to the lines of one read in one write. It reads
// nothing of JSON but the id, so no server that does its work can be faster with the same
// driver.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool writeAll(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Appends the answer to one request line, if it has an id.
void answer(std::string_view line, std::string& out) {
  const std::size_t at = line.find("\"id\":");
  if (at == std::string_view::npos) return;
  const std::size_t from = at + 5;
  const std::size_t to = line.find_first_of(",}", from);
  if (to == std::string_view::npos) return;
  out += R"({"jsonrpc":"2.0","id":)";
  out += line.substr(from, to - from);
  if (line.find("\"initialize\"") != std::string_view::npos) {
    out += R"(,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
           R"("serverInfo":{"name":"floor","version":"1"}}})";
  } else {
    out += R"(,"result":{"content":[{"type":"text","text":"ok"}]}})";
  }
  out += '\n';
}

}  // namespace

int main() {
  std::vector<char> buf(65536);
  std::size_t begin = 0, end = 0;
  std::string out;
  for (;;) {
    if (end == buf.size()) {
      if (begin > 0) {
        std::memmove(buf.data(), buf.data() + begin, end - begin);
        end -= begin;
        begin = 0;
      } else {
        buf.resize(buf.size() * 2);
      }
    }
    const ssize_t n = ::read(STDIN_FILENO, buf.data() + end, buf.size() - end);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    end += static_cast<std::size_t>(n);
    out.clear();
    while (const void* lf = std::memchr(buf.data() + begin, '\n', end - begin)) {
      const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data());
      answer(std::string_view(buf.data() + begin, stop - begin), out);
      begin = stop + 1;
    }
    if (!out.empty() && !writeAll(out.data(), out.size())) return 1;
    if (begin == end) begin = end = 0;
  }
}
