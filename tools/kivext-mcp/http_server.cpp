#include "http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <charconv>
#include <deque>
#include <iostream>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "http_exchange.hpp"
#include "http_sessions.hpp"
#include "jsonrpc.hpp"
#include "mcp_mapping.hpp"

namespace kivext_mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;

namespace {

void diagnostic(std::string_view line) {
  std::string out = "kivext-mcp: ";
  out += line;
  out += '\n';
  std::cerr << out << std::flush;
}

// A JSON-RPC error for a request refused at the HTTP level, as the body of its status.
std::string httpError(std::string_view message) {
  return kivext::mcp::ErrorResponse("null", -32000, message);
}

}  // namespace

class Connection;

// A POST's event stream whose client went away before all its answers came: what comes
// meanwhile is kept, so that a GET naming one of its event ids (Last-Event-ID) takes it up.
struct DetachedStream {
  std::vector<std::string> waiting;  // id keys still due
  std::vector<std::string> events;   // formatted, in order, each with its id
  std::size_t bytes = 0;
  std::uint64_t nextSeq = 1;
  Clock::time_point since;
};

struct SessionData {
  std::string version;                                   // negotiated at initialize
  std::unordered_map<std::string, Connection*> waiting;  // request id key → its POST
  std::unordered_set<Connection*> streams;               // POSTs answering as event streams
  Connection* get = nullptr;                             // the GET stream
  bool initialized = false;
  std::uint64_t lastStream = 0;  // streams are numbered in their session: event ids "N-SEQ"
  std::unordered_map<std::uint64_t, DetachedStream> detached;
  std::unordered_map<std::string, std::uint64_t> waitingDetached;  // id key → its stream
};

// How long a client may take to come back for a stream it lost.
constexpr std::chrono::seconds kDetachedKeep{60};
// What the client is told to wait before it comes back.
constexpr int kRetryMs = 1000;

// An event as it goes on a stream: its id, the message.
std::string sseEvent(std::uint64_t stream, std::uint64_t seq, std::string_view message) {
  std::string data = "id: " + std::to_string(stream) + "-" + std::to_string(seq) + "\n";
  data += "event: message\ndata: ";
  data += message;
  data += "\n\n";
  return data;
}

// The stream and event a Last-Event-ID names ("3-17"); nothing when it is none of ours.
std::optional<std::pair<std::uint64_t, std::uint64_t>> readEventId(std::string_view id) {
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::uint64_t stream = 0;
  std::uint64_t seq = 0;
  auto [p, ec] = std::from_chars(id.data(), id.data() + dash, stream);
  if (ec != std::errc() || p != id.data() + dash) return std::nullopt;
  auto [q, ec2] = std::from_chars(id.data() + dash + 1, id.data() + id.size(), seq);
  if (ec2 != std::errc() || q != id.data() + id.size()) return std::nullopt;
  return std::make_pair(stream, seq);
}
using Sessions = SessionTable<SessionData>;

// One client connection: requests read one at a time, each answered before the next is read.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket)
      : server_(server),
        socket_(std::move(socket)),
        readTimer_(socket_.get_executor()),
        writeTimer_(socket_.get_executor()) {}

  void Start() { readHeader(); }

  // The exchange in progress: the session, the ids it waits for.
  struct Exchange {
    std::uint64_t session = 0;
    std::vector<std::string> waiting;  // id keys
    bool stream = false;               // answered as an event stream
    bool batch = false;
    bool newSession = false;  // the response carries Mcp-Session-Id
    std::vector<std::string> responses;
  };
  Exchange& exchange() noexcept { return exchange_; }
  bool keepAlive() const noexcept { return keepAlive_; }
  bool closed() const noexcept { return closed_; }
  std::size_t unsent() const noexcept { return unsentBytes_; }

  // A whole response; the exchange is over, the next request is read.
  void Reply(unsigned status, std::string_view contentType, std::string_view body,
             std::string_view headers = {}) {
    std::string out = statusLine(status);
    if (!contentType.empty()) {
      out += "Content-Type: ";
      out += contentType;
      out += "\r\n";
    }
    if (status != 204) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += headers;
    out += cors_;
    if (!keepAlive_) out += "Connection: close\r\n";
    out += "\r\n";
    out += body;
    send(std::move(out));
    endExchange();
  }
  // The head of an event stream, numbered stream in its session, then a first event with
  // an id and no data, which tells the client that it may come back for the stream with
  // Last-Event-ID if it loses it, and how soon; events follow.
  void StartStream(std::string_view headers, std::uint64_t stream, std::uint64_t nextSeq = 1) {
    std::string out = statusLine(200);
    out +=
        "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Transfer-Encoding: chunked\r\n";
    out += headers;
    out += cors_;
    out += "\r\n";
    send(std::move(out));
    streaming_ = true;
    stream_ = stream;
    nextSeq_ = nextSeq;
    if (nextSeq == 1) {
      chunk("id: " + std::to_string(stream) + "-0\nretry: " + std::to_string(kRetryMs) +
            "\ndata: \n\n");
    }
    watch();
  }
  void Event(std::string_view message) { chunk(sseEvent(stream_, nextSeq_++, message)); }
  std::uint64_t stream() const noexcept { return stream_; }
  std::uint64_t nextSeq() const noexcept { return nextSeq_; }
  // An event formatted already (one kept while the client was away).
  void chunk(const std::string& data) {
    char size[32];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out(size, static_cast<std::size_t>(n));
    out += data;
    out += "\r\n";
    send(std::move(out));
  }
  // The stream's end: the exchange is over.
  void EndStream() {
    streaming_ = false;
    send("0\r\n\r\n");
    endExchange();
  }
  // While a request waits for its answer, the connection is watched for the client's end.
  void Wait() { watch(); }

  // Closes once what is queued is written.
  void CloseAfterWrites() {
    keepAlive_ = false;
    if (!writing_) Close();
  }
  void Close();

 private:
  std::string statusLine(unsigned status) const {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    return out;
  }

  void readHeader();
  void onHeader(beast::error_code ec);
  void onBody(beast::error_code ec);
  void readFailed(beast::error_code ec);
  void armRead(std::chrono::seconds limit);
  void watch();
  void endExchange();
  void send(std::string bytes);
  void writeNext();

  HttpServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer readTimer_;
  asio::steady_timer writeTimer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::deque<std::string> out_;
  std::vector<asio::const_buffer> writing_buffers_;
  std::size_t writingCount_ = 0;
  std::size_t unsentBytes_ = 0;
  bool writing_ = false;
  bool reading_ = false;      // a read of a request is under way
  bool watching_ = false;     // a read for the client's end is under way
  bool wantRequest_ = false;  // the next request is due, once the watch read is back
  bool streaming_ = false;
  std::uint64_t stream_ = 0;
  std::uint64_t nextSeq_ = 1;
  std::string cors_;   // the headers an allowed browser origin gets on each response
  bool open_ = false;  // a request is being answered
  bool keepAlive_ = true;
  bool closed_ = false;
  Exchange exchange_;
  friend class HttpServer::Impl;
};

class HttpServer::Impl {
 public:
  Impl(HttpServerConfig config, ExtensionLink& link)
      : config_(std::move(config)),
        link_(link),
        acceptor_(io_),
        acceptTimer_(io_),
        retryTimer_(io_),
        expiryTimer_(io_),
        finishTimer_(io_),
        sessions_(config_.maxSessions, SystemRandom) {}

  kivext::Status Listen() {
    beast::error_code ec;
    const auto address = asio::ip::make_address(config_.endpoint.host, ec);
    if (ec) return kivext::Error{"cannot listen on " + config_.endpoint.host + ": " + ec.message()};
    const tcp::endpoint at(address, config_.endpoint.port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return kivext::Error{"cannot listen on " + url(config_.endpoint.port) + ": " + ec.message()};
    }
    config_.endpoint.port = acceptor_.local_endpoint().port();
    return {};
  }

  std::string url(std::uint16_t port) const {
    const bool v6 = config_.endpoint.host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + config_.endpoint.host + "]" : config_.endpoint.host;
    return "http://" + host + ":" + std::to_string(port) + config_.path;
  }
  std::string Url() const { return url(config_.endpoint.port); }

  void Run() {
    accept();
    scheduleExpiry();
    io_.run();
  }

  asio::io_context& io() noexcept { return io_; }

  // --- from the extension's side ---

  void Deliver(std::vector<std::pair<std::uint64_t, std::string>>& messages) {
    for (auto& [key, message] : messages) deliver(key, message);
    resumeParked();
  }
  void Stopping() {
    stopping_ = true;
    beast::error_code ec;
    acceptor_.close(ec);
    for (auto key : sessions_.Keys()) {
      auto* s = sessions_.FindKey(key);
      if (s != nullptr && s->data.get != nullptr) {
        Connection* get = s->data.get;
        s->data.get = nullptr;
        get->EndStream();
        get->CloseAfterWrites();
      }
    }
  }
  void ExtensionGone() { gone_ = true; }
  void Finish(std::chrono::milliseconds flush) {
    finishing_ = true;
    beast::error_code ec;
    acceptor_.close(ec);
    acceptTimer_.cancel();
    retryTimer_.cancel();
    expiryTimer_.cancel();
    std::vector<std::shared_ptr<Connection>> all(conns_.begin(), conns_.end());
    for (auto& c : all) {
      if (c->streaming_) c->EndStream();
      c->CloseAfterWrites();
    }
    finishTimer_.expires_after(flush);
    finishTimer_.async_wait([this](beast::error_code) { io_.stop(); });
    stopWhenIdle();
  }

  // --- from connections ---

  // The head of a request has come: whether it may go on. Refusals are answered here.
  bool CheckHead(Connection& c, const Request& req);
  // The whole request has come.
  void Handle(Connection& c, const Request& req);
  void Detach(Connection& c) {
    forget(c);
    for (auto it = conns_.begin(); it != conns_.end(); ++it) {
      if (it->get() == &c) {
        conns_.erase(it);
        break;
      }
    }
    stopWhenIdle();
  }
  // A client has left more unread than its bound.
  void Overflow(Connection& c) {
    const std::uint64_t key = c.exchange().session;
    diagnostic("a client has not read " + std::to_string(c.unsent()) +
               " bytes of its stream; its session ends");
    endSession(key);
    c.Close();
  }

 private:
  friend class Connection;

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || stopping_ || finishing_) return;
      if (ec) {
        // Out of descriptors, most likely: a moment's pause, not a busy loop.
        acceptTimer_.expires_after(std::chrono::milliseconds(50));
        acceptTimer_.async_wait([this](beast::error_code e) {
          if (!e) accept();
        });
        return;
      }
      if (conns_.size() >= config_.maxConnections) {
        beast::error_code ignored;
        socket.close(ignored);  // the limit's answer: no connection
      } else {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto c = std::make_shared<Connection>(*this, std::move(socket));
        conns_.push_back(c);
        c->Start();
      }
      accept();
    });
  }

  void stopWhenIdle() {
    if (finishing_ && conns_.empty()) io_.stop();
  }

  void scheduleExpiry() {
    const auto every = std::min<Clock::duration>(config_.sessionIdle / 4, std::chrono::seconds(30));
    expiryTimer_.expires_after(std::max<Clock::duration>(every, std::chrono::seconds(1)));
    expiryTimer_.async_wait([this](beast::error_code ec) {
      if (ec) return;
      const auto now = Clock::now();
      const auto busy = [](const Sessions::Entry& e) {
        return !e.data.waiting.empty() || e.data.get != nullptr || !e.data.streams.empty() ||
               !e.data.waitingDetached.empty();
      };
      for (auto key : sessions_.Expired(now, config_.sessionIdle, busy)) endSession(key);
      // A lost stream nobody came back for is dropped, its answers with it.
      for (auto key : sessions_.Keys()) {
        auto& d = sessions_.FindKey(key)->data;
        std::erase_if(d.detached, [&](const auto& entry) {
          if (now - entry.second.since < kDetachedKeep) return false;
          for (const auto& idKey : entry.second.waiting) d.waitingDetached.erase(idKey);
          return true;
        });
      }
      scheduleExpiry();
    });
  }

  void deliver(std::uint64_t key, const std::string& message) {
    auto* s = sessions_.FindKey(key);
    if (s == nullptr) return;
    auto& d = s->data;
    if (auto idKey = ResponseIdKey(message)) {
      auto it = d.waiting.find(*idKey);
      if (it == d.waiting.end()) {
        keepForDetached(d, *idKey, message);
        return;  // else cancelled, or its client has gone
      }
      Connection* c = it->second;
      d.waiting.erase(it);
      answer(*s, *c, *idKey, message);
      return;
    }
    // A message tied to no response: the stream of a request in flight, else the GET stream.
    Connection* to = !d.streams.empty() ? *d.streams.begin() : d.get;
    if (to != nullptr) {
      to->Event(message);
      overflowCheck(*to);
    }
  }

  void overflowCheck(Connection& c) {
    if (c.unsent() > kMaxUnsentBytes) Overflow(c);
  }

  void answer(Sessions::Entry& s, Connection& c, const std::string& idKey,
              const std::string& message) {
    auto& ex = c.exchange();
    std::erase(ex.waiting, idKey);
    // An initialize that failed leaves no session behind, once its answer is given.
    const bool failedStart = ex.newSession && !IsResult(message);
    if (ex.newSession) s.data.initialized = !failedStart;
    if (failedStart) ex.newSession = false;
    const std::uint64_t key = s.key;
    const std::string sessionHeader =
        ex.newSession ? "Mcp-Session-Id: " + s.id + "\r\n" : std::string();
    if (ex.stream) {
      c.Event(message);
      if (ex.waiting.empty()) finishStream(c);
      overflowCheck(c);
    } else if (!ex.batch) {
      c.Reply(200, "application/json", message, sessionHeader);
    } else {
      ex.responses.push_back(message);
      if (ex.waiting.empty()) {
        c.Reply(200, "application/json", JoinBatch(ex.responses), sessionHeader);
      }
    }
    if (failedStart) endSession(key);
  }

  void finishStream(Connection& c) {
    if (auto* s = sessions_.FindKey(c.exchange().session)) s->data.streams.erase(&c);
    c.EndStream();
  }

  // An answer for a stream whose client is away: kept for its return, within the bound of
  // what a client may leave unread.
  void keepForDetached(SessionData& d, const std::string& idKey, const std::string& message) {
    auto at = d.waitingDetached.find(idKey);
    if (at == d.waitingDetached.end()) return;
    const std::uint64_t stream = at->second;
    d.waitingDetached.erase(at);
    auto it = d.detached.find(stream);
    if (it == d.detached.end()) return;
    auto& lost = it->second;
    std::erase(lost.waiting, idKey);
    lost.events.push_back(sseEvent(stream, lost.nextSeq++, message));
    lost.bytes += lost.events.back().size();
    if (lost.bytes > kMaxUnsentBytes) {
      for (const auto& k : lost.waiting) d.waitingDetached.erase(k);
      d.detached.erase(it);
    }
  }

  // Drops every mention of c from its session.
  void forget(Connection& c) {
    auto* s = sessions_.FindKey(c.exchange().session);
    if (s == nullptr) return;
    // A POST's stream lost before its answers came is kept for the client to take up again.
    if (c.exchange().stream && !c.exchange().waiting.empty() && !finishing_ && !stopping_) {
      DetachedStream lost;
      lost.nextSeq = c.nextSeq();
      lost.since = Clock::now();
      for (const auto& key : c.exchange().waiting) {
        auto it = s->data.waiting.find(key);
        if (it == s->data.waiting.end() || it->second != &c) continue;
        s->data.waiting.erase(it);
        s->data.waitingDetached[key] = c.stream();
        lost.waiting.push_back(key);
      }
      if (!lost.waiting.empty()) s->data.detached[c.stream()] = std::move(lost);
    }
    for (const auto& key : c.exchange().waiting) {
      auto it = s->data.waiting.find(key);
      if (it != s->data.waiting.end() && it->second == &c) s->data.waiting.erase(it);
    }
    c.exchange().waiting.clear();
    s->data.streams.erase(&c);
    if (s->data.get == &c) s->data.get = nullptr;
  }

  void endSession(std::uint64_t key) {
    auto* s = sessions_.FindKey(key);
    if (s == nullptr) return;
    auto& d = s->data;
    std::unordered_set<Connection*> conns(d.streams.begin(), d.streams.end());
    for (auto& [idKey, c] : d.waiting) conns.insert(c);
    if (d.get != nullptr) conns.insert(d.get);
    d.waiting.clear();
    d.streams.clear();
    d.get = nullptr;
    d.detached.clear();
    d.waitingDetached.clear();
    sessions_.Remove(key);
    link_.Close(key);
    for (Connection* c : conns) {
      c->exchange().waiting.clear();
      if (c->streaming_) {
        c->EndStream();
      } else if (!c->closed()) {
        c->Reply(404, "application/json", httpError("Not Found: the session has ended"));
      }
    }
  }

  // A request that cannot go now (its session has its limit in flight, or the extension is
  // behind) is held, and tried again as answers come.
  bool mustWait(std::uint64_t key) {
    if (link_.Congested()) return true;
    auto* s = sessions_.FindKey(key);
    return s != nullptr && s->data.waiting.size() >= kMaxSessionInFlight;
  }
  void park(Connection& c) {
    parked_.push_back(c.weak_from_this());
    if (parked_.size() == 1) scheduleRetry();
  }
  void scheduleRetry() {
    retryTimer_.expires_after(std::chrono::milliseconds(10));
    retryTimer_.async_wait([this](beast::error_code ec) {
      if (ec) return;
      resumeParked();
      if (!parked_.empty()) scheduleRetry();
    });
  }
  void resumeParked() {
    std::size_t n = parked_.size();
    while (n-- > 0 && !parked_.empty()) {
      auto c = parked_.front().lock();
      parked_.pop_front();
      if (!c || c->closed()) continue;
      if (mustWait(c->exchange().session)) {
        parked_.push_back(c);
        continue;
      }
      Handle(*c, c->parser_->get());
    }
  }

  void post(Connection& c, const Request& req);
  void get(Connection& c, const Request& req);
  void del(Connection& c, const Request& req);
  // Takes up a POST's stream the client lost, on the GET c; false when there is none such.
  bool resume(Sessions::Entry& s, Connection& c, std::uint64_t stream, std::uint64_t seen);
  void refuse(Connection& c, unsigned status, std::string_view why, std::string_view headers = {}) {
    c.keepAlive_ = false;
    c.Reply(status, "application/json", httpError(why), headers);
  }

  HttpServerConfig config_;
  ExtensionLink& link_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer acceptTimer_;  // after a failed accept
  asio::steady_timer retryTimer_;   // for requests held back
  asio::steady_timer expiryTimer_;
  asio::steady_timer finishTimer_;
  Sessions sessions_;
  std::vector<std::shared_ptr<Connection>> conns_;
  std::deque<std::weak_ptr<Connection>> parked_;
  bool stopping_ = false;
  bool gone_ = false;
  bool finishing_ = false;
};

// --- Connection ---

void Connection::armRead(std::chrono::seconds limit) {
  readTimer_.expires_after(limit);
  readTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // The total time for the head (or body) has run out, however slowly bytes still come.
    if (!ec && self->reading_) self->Close();
  });
}

void Connection::readHeader() {
  if (closed_) return;
  if (!keepAlive_) {
    if (!writing_) Close();
    return;
  }
  exchange_ = Exchange{};
  cors_.clear();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  parser_->body_limit(kMaxBodyBytes);
  reading_ = true;
  armRead(kHeaderDeadline);
  if (watching_) {
    wantRequest_ = true;  // the watch read's bytes are the head's start
    return;
  }
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

void Connection::onHeader(beast::error_code ec) {
  if (closed_) return;
  if (ec) {
    readFailed(ec);
    return;
  }
  const auto& req = parser_->get();
  keepAlive_ = req.keep_alive();
  reading_ = false;
  readTimer_.cancel();
  // A refusal is answered in CheckHead, and the next request's read begun there.
  if (!server_.CheckHead(*this, req)) return;
  if (parser_->is_done()) {
    onBody({});
    return;
  }
  reading_ = true;
  armRead(kBodyDeadline);
  http::async_read(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code e, std::size_t) { self->onBody(e); });
}

void Connection::onBody(beast::error_code ec) {
  if (closed_) return;
  if (ec) {
    readFailed(ec);
    return;
  }
  reading_ = false;
  readTimer_.cancel();
  open_ = true;
  server_.Handle(*this, parser_->get());
}

void Connection::readFailed(beast::error_code ec) {
  reading_ = false;
  readTimer_.cancel();
  keepAlive_ = false;
  // The client's end, part-way through a request or not, and faults of the socket: nothing
  // to answer, and nobody to answer it to.
  const bool parserFault =
      ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message;
  if (!parserFault) {
    Close();
    return;
  }
  if (ec == http::error::header_limit) {
    Reply(431, "application/json",
          httpError("Request Header Fields Too Large: the head may hold " +
                    std::to_string(kMaxHeaderBytes) + " bytes"));
  } else if (ec == http::error::body_limit) {
    Reply(413, "application/json",
          httpError("Content Too Large: a body may hold " + std::to_string(kMaxBodyBytes) +
                    " bytes"));
  } else {
    Reply(400, "application/json", httpError("Bad Request: " + ec.message()));
  }
}

void Connection::watch() {
  if (watching_ || closed_) return;
  // Bytes past a head's worth are left unread until the request in progress is answered.
  if (buffer_.size() >= kMaxHeaderBytes) return;
  watching_ = true;
  socket_.async_read_some(
      buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        self->watching_ = false;
        if (self->closed_) return;
        if (ec) {
          self->Close();  // the client has gone
          return;
        }
        self->buffer_.commit(n);
        if (self->wantRequest_) {
          self->wantRequest_ = false;
          http::async_read_header(self->socket_, self->buffer_, *self->parser_,
                                  [self](beast::error_code e, std::size_t) { self->onHeader(e); });
          return;
        }
        self->watch();
      });
}

void Connection::endExchange() {
  open_ = false;
  exchange_.waiting.clear();
  readHeader();
}

void Connection::send(std::string bytes) {
  if (closed_) return;
  unsentBytes_ += bytes.size();
  out_.push_back(std::move(bytes));
  if (!writing_) writeNext();
}

void Connection::writeNext() {
  if (closed_ || out_.empty()) {
    writing_ = false;
    writeTimer_.cancel();
    if (!keepAlive_ && !open_) Close();
    return;
  }
  writing_ = true;
  writing_buffers_.clear();
  writingCount_ = std::min<std::size_t>(out_.size(), 64);
  for (std::size_t i = 0; i < writingCount_; ++i) writing_buffers_.push_back(asio::buffer(out_[i]));
  writeTimer_.expires_after(kWriteStall);
  writeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && self->writing_) self->Close();  // the client takes nothing
  });
  asio::async_write(socket_, writing_buffers_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                      if (self->closed_) return;
                      if (ec) {
                        self->Close();
                        return;
                      }
                      self->unsentBytes_ -= n;
                      for (std::size_t i = 0; i < self->writingCount_; ++i) self->out_.pop_front();
                      self->writeNext();
                    });
}

void Connection::Close() {
  if (closed_) return;
  // The server's table may hold the last reference; this one lasts until the end.
  const auto self = shared_from_this();
  closed_ = true;
  reading_ = writing_ = false;
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  readTimer_.cancel();
  writeTimer_.cancel();
  out_.clear();
  server_.Detach(*this);
}

// --- requests ---

bool HttpServer::Impl::CheckHead(Connection& c, const Request& req) {
  if (std::distance(req.begin(), req.end()) > static_cast<std::ptrdiff_t>(kMaxHeaderFields)) {
    refuse(
        c, 431,
        "Request Header Fields Too Large: at most " + std::to_string(kMaxHeaderFields) + " fields");
    return false;
  }
  const std::string_view target(req.target().data(), req.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  if (!HostAllowed(std::string_view(req[http::field::host].data(), req[http::field::host].size()),
                   config_.endpoint)) {
    refuse(c, 403, "Forbidden: the Host header does not name this server");
    return false;
  }
  if (!OriginAllowed(
          std::string_view(req[http::field::origin].data(), req[http::field::origin].size()),
          config_.endpoint)) {
    refuse(c, 403, "Forbidden: requests from this origin are not allowed");
    return false;
  }
  const std::string_view origin(req[http::field::origin].data(), req[http::field::origin].size());
  c.cors_ = CorsHeaders(origin);
  // A browser asks before a cross-origin request, without credentials: an allowed origin is
  // told what it may send.
  if (req.method() == http::verb::options && !origin.empty() && path == config_.path) {
    c.Reply(204, "", "", CorsPreflightHeaders());
    return false;
  }
  if (!config_.token.empty()) {
    const auto auth = req[http::field::authorization];
    if (!TokenMatches(std::string_view(auth.data(), auth.size()), config_.token)) {
      refuse(c, 401, "Unauthorized: a bearer token is needed",
             "WWW-Authenticate: Bearer realm=\"kivext-mcp\"\r\n");
      return false;
    }
  }
  if (path != config_.path) {
    refuse(c, 404, "Not Found: the MCP endpoint is " + config_.path);
    return false;
  }
  const auto method = req.method();
  if (method != http::verb::post && method != http::verb::get && method != http::verb::delete_) {
    refuse(c, 405, "Method Not Allowed", "Allow: GET, POST, DELETE\r\n");
    return false;
  }
  if (gone_ || stopping_) {
    refuse(c, 503, "Service Unavailable: the extension has ended");
    return false;
  }
  const auto versionField = req["MCP-Protocol-Version"];
  if (!versionField.empty()) {
    const std::string_view v(versionField.data(), versionField.size());
    bool known = false;
    for (auto spoken : kivext::mcp::kProtocolVersions) known = known || spoken == v;
    if (!known) {
      refuse(c, 400, "Bad Request: unsupported protocol version " + std::string(v));
      return false;
    }
  }
  if (method == http::verb::post) {
    const auto type = req[http::field::content_type];
    const std::string_view t(type.data(), type.size());
    if (t.substr(0, t.find(';')).find("application/json") == std::string_view::npos) {
      refuse(c, 415, "Unsupported Media Type: the body must be application/json");
      return false;
    }
  }
  return true;
}

void HttpServer::Impl::Handle(Connection& c, const Request& req) {
  switch (req.method()) {
    case http::verb::post:
      post(c, req);
      return;
    case http::verb::get:
      get(c, req);
      return;
    default:
      del(c, req);
      return;
  }
}

namespace {

// The session a request names: nothing with found false when it names none.
std::string_view sessionHeader(const Request& req) {
  const auto v = req["Mcp-Session-Id"];
  return {v.data(), v.size()};
}

}  // namespace

void HttpServer::Impl::post(Connection& c, const Request& req) {
  const auto accept = ReadAccept(
      std::string_view(req[http::field::accept].data(), req[http::field::accept].size()));
  if (!accept.json && !accept.eventStream) {
    refuse(c, 406, "Not Acceptable: the client must accept application/json or text/event-stream");
    return;
  }
  auto parsed = ReadPost(req.body());
  if (auto* failure = std::get_if<PostFailure>(&parsed)) {
    c.Reply(400, "application/json", failure->response);
    return;
  }
  auto& body = std::get<PostBody>(parsed);
  const std::string_view sid = sessionHeader(req);
  Sessions::Entry* s = nullptr;
  bool created = false;
  if (sid.empty()) {
    if (!body.initialize) {
      refuse(c, 400, "Bad Request: the Mcp-Session-Id header is required");
      return;
    }
    auto made = sessions_.Create(Clock::now());
    if (!made) {
      refuse(c, 503, "Service Unavailable: " + made.error().message);
      return;
    }
    s = *made;
    s->data.version = body.requestedVersion;
    created = true;
    link_.Open(s->key);
  } else {
    s = SessionIdWellFormed(sid) ? sessions_.Find(sid) : nullptr;
    if (s == nullptr) {
      refuse(c, 404, "Not Found: no such session");
      return;
    }
  }
  c.exchange().session = s->key;
  if (!created && mustWait(s->key)) {
    park(c);
    return;
  }
  s->lastUsed = Clock::now();
  auto& d = s->data;
  if (body.batch && !kivext::mcp::BatchesAllowed(d.version)) {
    c.Reply(400, "application/json",
            kivext::mcp::ErrorResponse(
                "null", kivext::mcp::kInvalidRequest,
                d.version.empty() ? "batches are not accepted before initialization"
                                  : "batches are not part of protocol version " + d.version));
    if (created) endSession(s->key);
    return;
  }
  // Ids already waiting in this session are refused here, where the answer can still be
  // told apart from the first request's.
  auto& ex = c.exchange();
  std::vector<std::string> refusals = std::move(body.failures);
  for (auto& m : body.messages) {
    if (m.isRequest &&
        (d.waiting.contains(m.idKey) ||
         std::find(ex.waiting.begin(), ex.waiting.end(), m.idKey) != ex.waiting.end())) {
      refusals.push_back(kivext::mcp::ErrorResponse(
          m.id, kivext::mcp::kInvalidRequest,
          "the id " + m.id + " is already in use by a request in flight"));
      m.skip = true;
      continue;
    }
    if (m.isRequest) ex.waiting.push_back(m.idKey);
    if (!m.cancels.empty()) {
      // The answer will not come: the request's exchange ends now.
      auto it = d.waiting.find(m.cancels);
      if (it != d.waiting.end()) {
        Connection* other = it->second;
        d.waiting.erase(it);
        std::erase(other->exchange().waiting, m.cancels);
        if (other->exchange().waiting.empty()) {
          if (other->exchange().stream) {
            finishStream(*other);
          } else if (other->exchange().batch) {
            other->Reply(200, "application/json", JoinBatch(other->exchange().responses));
          } else {
            other->Reply(202, "", "");
          }
        }
      }
    }
  }
  ex.batch = body.batch;
  ex.newSession = created;
  for (const auto& key : ex.waiting) d.waiting[key] = &c;
  for (auto& m : body.messages) {
    if (!m.skip) link_.Line(s->key, std::move(m.line));
  }
  if (ex.waiting.empty()) {
    if (refusals.empty()) {
      c.Reply(202, "", "");
    } else {
      c.Reply(200, "application/json", body.batch ? JoinBatch(refusals) : refusals.front());
    }
    return;
  }
  ex.responses = std::move(refusals);
  // A call the extension answers may be preceded by its log messages: an event stream, when
  // the client takes one; what the bridge answers itself comes as one JSON body.
  ex.stream = accept.eventStream && (!accept.json || body.reachesExtension);
  if (ex.stream) {
    d.streams.insert(&c);
    c.StartStream(created ? "Mcp-Session-Id: " + s->id + "\r\n" : std::string(), ++d.lastStream);
    for (const auto& r : ex.responses) c.Event(r);
    ex.responses.clear();
  } else {
    c.Wait();
  }
}

void HttpServer::Impl::get(Connection& c, const Request& req) {
  const auto accept = ReadAccept(
      std::string_view(req[http::field::accept].data(), req[http::field::accept].size()));
  if (!accept.eventStream) {
    refuse(c, 406, "Not Acceptable: the client must accept text/event-stream");
    return;
  }
  const std::string_view sid = sessionHeader(req);
  if (sid.empty()) {
    refuse(c, 400, "Bad Request: the Mcp-Session-Id header is required");
    return;
  }
  auto* s = SessionIdWellFormed(sid) ? sessions_.Find(sid) : nullptr;
  if (s == nullptr) {
    refuse(c, 404, "Not Found: no such session");
    return;
  }
  s->lastUsed = Clock::now();
  c.exchange().session = s->key;
  const auto lastField = req["Last-Event-ID"];
  if (auto last = readEventId(std::string_view(lastField.data(), lastField.size()))) {
    if (resume(*s, c, last->first, last->second)) return;
  }
  if (s->data.get != nullptr) {
    refuse(c, 409, "Conflict: the session has its stream open already");
    return;
  }
  s->data.get = &c;
  c.StartStream({}, ++s->data.lastStream);
}

bool HttpServer::Impl::resume(Sessions::Entry& s, Connection& c, std::uint64_t stream,
                              std::uint64_t seen) {
  auto& d = s.data;
  auto it = d.detached.find(stream);
  if (it == d.detached.end()) return false;
  DetachedStream lost = std::move(it->second);
  d.detached.erase(it);
  c.StartStream({}, stream, lost.nextSeq);
  // The events it kept begin where the client lost the stream; one it says it has seen is
  // not sent again.
  for (const auto& event : lost.events) {
    if (auto id = readEventId(std::string_view(event).substr(4, event.find('\n') - 4));
        id && id->second <= seen) {
      continue;
    }
    c.chunk(event);
  }
  auto& ex = c.exchange();
  ex.stream = true;
  for (const auto& key : lost.waiting) {
    d.waitingDetached.erase(key);
    d.waiting[key] = &c;
    ex.waiting.push_back(key);
  }
  if (ex.waiting.empty()) {
    c.EndStream();
  } else {
    d.streams.insert(&c);
  }
  return true;
}

void HttpServer::Impl::del(Connection& c, const Request& req) {
  const std::string_view sid = sessionHeader(req);
  if (sid.empty()) {
    refuse(c, 400, "Bad Request: the Mcp-Session-Id header is required");
    return;
  }
  auto* s = SessionIdWellFormed(sid) ? sessions_.Find(sid) : nullptr;
  if (s == nullptr) {
    refuse(c, 404, "Not Found: no such session");
    return;
  }
  endSession(s->key);
  c.Reply(200, "", "");
}

// --- HttpServer ---

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

kivext::Result<std::unique_ptr<HttpServer>> HttpServer::Listen(HttpServerConfig config,
                                                               ExtensionLink& link) {
  auto impl = std::make_unique<Impl>(std::move(config), link);
  if (auto st = impl->Listen(); !st) return st.error();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::string HttpServer::Url() const {
  return impl_->Url();
}
void HttpServer::Run() {
  impl_->Run();
}

void HttpServer::Deliver(std::vector<std::pair<std::uint64_t, std::string>> messages) {
  asio::post(impl_->io(),
             [impl = impl_.get(), m = std::move(messages)]() mutable { impl->Deliver(m); });
}
void HttpServer::Stopping() {
  asio::post(impl_->io(), [impl = impl_.get()] { impl->Stopping(); });
}
void HttpServer::ExtensionGone() {
  asio::post(impl_->io(), [impl = impl_.get()] { impl->ExtensionGone(); });
}
void HttpServer::Finish(std::chrono::milliseconds flush) {
  asio::post(impl_->io(), [impl = impl_.get(), flush] { impl->Finish(flush); });
}

}  // namespace kivext_mcp
