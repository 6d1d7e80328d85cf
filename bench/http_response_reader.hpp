// What a benchmark client needs to read HTTP/1.1 responses off a keep-alive connection: the
// status line, the headers it uses (Content-Length, Transfer-Encoding: chunked, Content-Type,
// Mcp-Session-Id), the body by either framing, and the `data:` lines of an SSE body. Nothing
// else of HTTP: the servers measured are trusted, so a response that does not read is an
// error to stop on, not one to recover from.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace bench {

struct HttpResponse {
  int status = 0;
  std::string contentType;
  std::string sessionId;
  // The body as sent (chunks joined); for an SSE stream, its `data:` lines joined by line feeds.
  std::string payload;
  bool sse = false;
};

class HttpResponseReader {
 public:
  enum class Step { kMore, kDone, kBad };

  // Takes the bytes read from the connection. kDone: response() holds the next whole response,
  // and the bytes after it are kept for the one after.
  Step Feed(const char* p, std::size_t n) {
    buf_.append(p, n);
    return Parse();
  }
  // Looks again at the bytes kept (two responses read together).
  Step Parse() {
    std::size_t used = 0;
    const Step s = TryParse(used);
    if (s == Step::kDone) buf_.erase(0, used);
    return s;
  }
  const HttpResponse& response() const { return r_; }
  bool empty() const { return buf_.empty(); }

 private:
  static bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }
  static std::string_view Trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  }

  Step TryParse(std::size_t& used) {
    const std::string_view all(buf_);
    const std::size_t headEnd = all.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return all.size() > kMaxHead ? Step::kBad : Step::kMore;
    r_ = HttpResponse{};
    std::string_view head = all.substr(0, headEnd + 2);
    // "HTTP/1.1 200 OK"
    std::size_t eol = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, eol);
    if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1.") return Step::kBad;
    r_.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
    bool chunked = false;
    long long length = -1;
    for (std::size_t at = eol + 2; at < head.size(); at = eol + 2) {
      eol = head.find("\r\n", at);
      const std::string_view line = head.substr(at, eol - at);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return Step::kBad;
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = Trim(line.substr(colon + 1));
      if (EqualsNoCase(name, "content-length")) {
        length = std::atoll(std::string(value).c_str());
      } else if (EqualsNoCase(name, "transfer-encoding")) {
        chunked = value.find("chunked") != std::string_view::npos;
      } else if (EqualsNoCase(name, "content-type")) {
        r_.contentType = std::string(value);
      } else if (EqualsNoCase(name, "mcp-session-id")) {
        r_.sessionId = std::string(value);
      }
    }
    std::size_t at = headEnd + 4;
    std::string body;
    if (chunked) {
      for (;;) {
        const std::size_t sizeEnd = all.find("\r\n", at);
        if (sizeEnd == std::string_view::npos) return Step::kMore;
        char* end = nullptr;
        const std::string sizeText(all.substr(at, sizeEnd - at));
        const unsigned long size = std::strtoul(sizeText.c_str(), &end, 16);
        if (end == sizeText.c_str()) return Step::kBad;
        at = sizeEnd + 2;
        if (size == 0) {
          // Trailers (none expected) up to the empty line.
          const std::size_t trailerEnd = all.find("\r\n", at);
          if (trailerEnd == std::string_view::npos) return Step::kMore;
          if (trailerEnd != at) {
            const std::size_t blank = all.find("\r\n\r\n", at);
            if (blank == std::string_view::npos) return Step::kMore;
            at = blank + 4;
          } else {
            at += 2;
          }
          break;
        }
        if (all.size() < at + size + 2) return Step::kMore;
        body.append(all.substr(at, size));
        at += size + 2;
      }
    } else if (length >= 0) {
      if (all.size() < at + static_cast<std::size_t>(length)) return Step::kMore;
      body.assign(all.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else if (!(r_.status == 202 || r_.status == 204 || r_.status == 304)) {
      return Step::kBad;  // read-to-close bodies are not kept-alive: nothing measured uses them
    }
    used = at;
    r_.sse = r_.contentType.rfind("text/event-stream", 0) == 0;
    r_.payload = r_.sse ? DataLines(body) : std::move(body);
    return Step::kDone;
  }

  // The `data:` lines of an SSE body, their values joined by line feeds.
  static std::string DataLines(std::string_view body) {
    std::string out;
    while (!body.empty()) {
      std::size_t eol = body.find('\n');
      std::string_view line = body.substr(0, eol);
      body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.substr(0, 5) != "data:") continue;
      line.remove_prefix(5);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (!out.empty()) out += '\n';
      out.append(line);
    }
    return out;
  }

  static constexpr std::size_t kMaxHead = 64 * 1024;
  std::string buf_;
  HttpResponse r_;
};

}  // namespace bench
