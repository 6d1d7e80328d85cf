// A client's end of one TCP connection to a server on this machine's loopback address, for the
// tests that send an HTTP server what no well-behaved client would: bytes as they are written,
// at the pace the test chooses, and replies read back only as far as a test needs (the status
// line, the headers, a body by Content-Length or by chunks, or nothing but the close).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_tests {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One reply as read: the status, the headers (names in lower case), the body (de-chunked).
struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header called name (in lower case), or nothing.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

class Socket {
 public:
  // Connects to 127.0.0.1:port; with rcvbuf > 0 the receive buffer is set first, so that a
  // client that stops reading is felt by the server soon. Blocking connect unless nonBlocking.
  explicit Socket(std::uint16_t port, int rcvbuf = 0, bool nonBlocking = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd_ < 0) return;
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)) {}
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes all of bytes (waiting for room up to wait); false when the connection refuses them.
  bool Send(std::string_view bytes, milliseconds wait = milliseconds(20000)) {
    const auto deadline = Clock::now() + wait;
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (Clock::now() > deadline) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
    return true;
  }
  // Ends what this side sends; the server reads the end of its input.
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // The next reply, read whole within wait; nothing when the connection closes first or the
  // time runs out.
  std::optional<Reply> Read(milliseconds wait = milliseconds(20000)) {
    const auto deadline = Clock::now() + wait;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    Reply r;
    const std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) return std::nullopt;
    r.status = std::atoi(statusLine.c_str() + 9);
    while (lineEnd != std::string::npos) {
      const std::size_t from = lineEnd + 2;
      lineEnd = head.find("\r\n", from);
      const std::string line =
          head.substr(from, lineEnd == std::string::npos ? lineEnd : lineEnd - from);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      r.headers.emplace_back(std::move(name), std::move(value));
    }
    if (auto te = r.Header("transfer-encoding"); te && te->find("chunked") != std::string::npos) {
      if (!readChunks(r.body, deadline)) return std::nullopt;
    } else if (auto cl = r.Header("content-length")) {
      const std::size_t n = std::stoul(*cl);
      while (buf_.size() < n) {
        if (!fill(deadline)) return std::nullopt;
      }
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else if (r.status != 202 && r.status != 204 && r.status != 304 && r.status >= 200) {
      // Delimited by the close.
      while (fill(deadline)) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    return r;
  }

  // Reads and drops whatever comes until the server closes the connection (true), or wait
  // passes (false). A reset counts as a close.
  bool AwaitClose(milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      buf_.clear();
      if (!fill(deadline)) return closed_;
    }
  }
  bool closed() const { return closed_; }

 private:
  // Reads more into buf_; false at the close or when deadline passes.
  bool fill(Clock::time_point deadline) {
    for (;;) {
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closed_ = true;
        return false;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
  }
  // The chunks of a body up to its last (empty) chunk and the blank line after it.
  bool readChunks(std::string& body, Clock::time_point deadline) {
    for (;;) {
      std::size_t nl;
      while ((nl = buf_.find("\r\n")) == std::string::npos) {
        if (!fill(deadline)) return false;
      }
      const std::size_t size = std::stoul(buf_.substr(0, nl), nullptr, 16);
      while (buf_.size() < nl + 2 + size + 2) {
        if (!fill(deadline)) return false;
      }
      body.append(buf_, nl + 2, size);
      buf_.erase(0, nl + 2 + size + 2);
      if (size == 0) return true;
    }
  }

  int fd_ = -1;
  std::string buf_;
  bool closed_ = false;
};

}  // namespace http_tests
