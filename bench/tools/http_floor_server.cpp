// The floor for any MCP server over HTTP, for mcp_http_bench: one thread, one epoll, and a
// fixed answer per request: "initialize" gets a result and a session id, a notification 202,
// any other request the result of a tool that says "ok", with the request's id. It reads just
// enough of HTTP/1.1 to find each request's end (the head's blank line, then Content-Length
// bytes) and trusts its one client, the benchmark; it is no server for anything else. What a
// real server does on top (parsing, the protocol, a tool) can only add to its round trip, so
// at one caller this is the shortest round trip that client can measure on this machine.
//
// Usage: http_floor_server PORT   (0 picks one; "listening on http://127.0.0.1:PORT/mcp" on
// stderr once it listens).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

[[noreturn]] void die(const char* why) {
  std::fprintf(stderr, "http_floor_server: %s: %s\n", why, std::strerror(errno));
  std::exit(1);
}

// The value of the request's "id" member as it stands, up to the next ',' or '}'.
std::string_view idOf(std::string_view body) {
  const std::size_t at = body.find("\"id\":");
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + 5;
  const std::size_t to = body.find_first_of(",}", from);
  return body.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
}

std::size_t contentLength(std::string_view head) {
  constexpr std::string_view kName = "\r\ncontent-length:";
  for (std::size_t i = 0; i + kName.size() <= head.size(); ++i) {
    if (strncasecmp(head.data() + i, kName.data(), kName.size()) == 0) {
      return static_cast<std::size_t>(std::strtoull(head.data() + i + kName.size(), nullptr, 10));
    }
  }
  return 0;
}

std::string response(std::string_view body) {
  const std::string_view id = idOf(body);
  if (id.empty()) return "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
  std::string payload = R"({"jsonrpc":"2.0","id":)";
  payload += id;
  std::string extra;
  if (body.find("\"initialize\"") != std::string_view::npos) {
    payload += R"(,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
               R"("serverInfo":{"name":"floor","version":"1"}}})";
    extra = "Mcp-Session-Id: floor\r\n";
  } else {
    payload += R"(,"result":{"content":[{"type":"text","text":"ok"}]}})";
  }
  std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra +
                  "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
  r += payload;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) die("socket");
  const int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(ls, 1024) != 0) die("listen");
  socklen_t len = sizeof addr;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  std::fprintf(stderr, "http_floor_server: listening on http://127.0.0.1:%d/mcp\n",
               ntohs(addr.sin_port));
  std::fflush(stderr);

  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = ls;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
  std::unordered_map<int, std::string> pending;  // bytes read, by connection
  epoll_event events[64];
  char buf[65536];
  for (;;) {
    const int n = ::epoll_wait(ep, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("epoll_wait");
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == ls) {
        const int c = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        epoll_event cev{};
        cev.events = EPOLLIN;
        cev.data.fd = c;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        pending[c];
        continue;
      }
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) {
        ::close(fd);
        pending.erase(fd);
        continue;
      }
      std::string& in = pending[fd];
      in.append(buf, static_cast<std::size_t>(got));
      std::string out;
      for (;;) {
        const std::size_t headEnd = in.find("\r\n\r\n");
        if (headEnd == std::string::npos) break;
        const std::size_t bodyAt = headEnd + 4;
        const std::size_t bodyLen = contentLength(std::string_view(in).substr(0, headEnd + 2));
        if (in.size() < bodyAt + bodyLen) break;
        out += response(std::string_view(in).substr(bodyAt, bodyLen));
        in.erase(0, bodyAt + bodyLen);
      }
      // The benchmark's requests and these answers are small: one write takes each whole.
      if (!out.empty() && ::write(fd, out.data(), out.size()) < 0) {
        ::close(fd);
        pending.erase(fd);
      }
    }
  }
}
