#include "http_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <charconv>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "http_connection.hpp"
#include "http_exchange.hpp"
#include "http_sessions.hpp"
#include "jsonrpc.hpp"
#include "mcp_mapping.hpp"

namespace kivext_mcp {

using Clock = std::chrono::steady_clock;

namespace {

void diagnostic(std::string_view line) {
  std::string out = "kivext-mcp: ";
  out += line;
  out += '\n';
  std::cerr << out << std::flush;
}

}  // namespace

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
  std::map<std::uint64_t, Connection*> streams;  // POSTs answering as event streams, by number
  Connection* get = nullptr;                     // the GET stream
  bool initialized = false;
  std::uint64_t lastStream = 0;  // streams are numbered in their session: event ids "N-SEQ"
  std::unordered_map<std::uint64_t, DetachedStream> detached;
  std::unordered_map<std::string, std::uint64_t> waitingDetached;  // id key → its stream
  // What the session's client has not read yet, on every connection that holds some of it
  // (streams ended and answers given included).
  std::size_t unread = 0;
  std::unordered_map<Connection*, std::size_t> holders;
};

// How long a client may take to come back for a stream it lost.
constexpr std::chrono::seconds kDetachedKeep{60};
using Sessions = SessionTable<SessionData>;

class HttpServer::Impl final : public ConnectionOwner {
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
      // What was not answered by now never will be.
      if (c->streaming()) {
        c->EndStream();
      } else if (c->answering() && !c->closed() && !c->exchange().waiting.empty()) {
        c->EndAfterThis();
        c->Reply(503, "application/json",
                 HttpErrorBody("Service Unavailable: the server stopped before it answered"));
      }
      c->CloseAfterWrites();
    }
    finishTimer_.expires_after(flush);
    finishTimer_.async_wait([this](beast::error_code) { io_.stop(); });
    stopWhenIdle();
  }

  // --- from connections ---

  // The head of a request has come: whether it may go on. Refusals are answered here.
  bool CheckHead(Connection& c, const Request& req) override;
  // The whole request has come.
  void Handle(Connection& c, const Request& req) override;
  void Detach(Connection& c) override {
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
  // Bytes queued on c for session, and bytes of it written (or dropped with c).
  void Queued(std::uint64_t session, Connection& c, std::size_t n) override {
    auto* s = sessions_.FindKey(session);
    if (s == nullptr) return;
    s->data.unread += n;
    s->data.holders[&c] += n;
  }
  void Written(std::uint64_t session, Connection& c, std::size_t n) override {
    if (session == 0) return;
    auto* s = sessions_.FindKey(session);
    if (s == nullptr) return;
    auto it = s->data.holders.find(&c);
    if (it == s->data.holders.end()) return;
    const std::size_t done = std::min(n, it->second);
    it->second -= done;
    s->data.unread -= std::min(done, s->data.unread);
    if (it->second == 0) s->data.holders.erase(it);
  }

 private:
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
    Connection* to = !d.streams.empty() ? d.streams.begin()->second : d.get;
    if (to != nullptr) {
      beginHeld(*to);
      to->Event(message);
      overflowCheck(key);
    }
  }

  // What a session's client leaves unread is bounded across all its connections, not on
  // each alone: a client could open stream after stream and read none. Past the bound the
  // session ends, and every connection holding its bytes is closed, so that they are let go.
  void overflowCheck(std::uint64_t key) {
    auto* s = sessions_.FindKey(key);
    if (s == nullptr || s->data.unread <= kMaxUnsentBytes) return;
    diagnostic("a client has not read " + std::to_string(s->data.unread) +
               " bytes of its session's streams and answers; the session ends");
    std::vector<std::shared_ptr<Connection>> held;
    for (auto& [c, n] : s->data.holders) held.push_back(c->shared_from_this());
    endSession(key);
    for (auto& c : held) c->Close();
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
    if (!answersAsJson(c)) {
      beginHeld(c);
      c.Event(message);
      if (ex.waiting.empty()) finishStream(c);
    } else if (!ex.batch) {
      unlistStream(c);
      c.Reply(200, "application/json", message, sessionHeader);
    } else {
      ex.responses.push_back(message);
      if (ex.waiting.empty()) {
        unlistStream(c);
        c.Reply(200, "application/json", JoinBatch(ex.responses), sessionHeader);
      }
    }
    if (failedStart) {
      endSession(key);
    } else {
      overflowCheck(key);
    }
  }

  void finishStream(Connection& c) {
    beginHeld(c);
    unlistStream(c);
    c.EndStream();
  }

  // Whether c's exchange is still to be answered as one JSON body: it was never meant for a
  // stream, or its stream is held and nothing has come for it but responses, and the client
  // takes JSON.
  static bool answersAsJson(Connection& c) {
    const auto& ex = c.exchange();
    return !ex.stream || (c.held() && ex.json);
  }
  // A held stream is to begin: the responses kept for it go first.
  static void beginHeld(Connection& c) {
    auto& ex = c.exchange();
    if (!c.streaming() || !c.held()) return;
    for (const auto& r : ex.responses) c.Event(r);
    ex.responses.clear();
  }
  // c's stream is no longer one of its session's: a message tied to no response goes
  // elsewhere.
  void unlistStream(Connection& c) {
    if (!c.exchange().stream) return;
    auto* s = sessions_.FindKey(c.exchange().session);
    if (s == nullptr) return;
    auto it = s->data.streams.find(c.stream());
    if (it != s->data.streams.end() && it->second == &c) s->data.streams.erase(it);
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
    lost.events.push_back(SseEvent(stream, lost.nextSeq++, message));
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
    // One still held was never seen, and cannot be named.
    if (c.exchange().stream && !c.held() && !c.exchange().waiting.empty() && !finishing_ &&
        !stopping_) {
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
    if (auto it = s->data.streams.find(c.stream());
        it != s->data.streams.end() && it->second == &c) {
      s->data.streams.erase(it);
    }
    if (s->data.get == &c) s->data.get = nullptr;
  }

  void endSession(std::uint64_t key) {
    auto* s = sessions_.FindKey(key);
    if (s == nullptr) return;
    auto& d = s->data;
    std::unordered_set<Connection*> conns;
    for (auto& [n, c] : d.streams) conns.insert(c);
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
      if (c->streaming()) {
        c->EndStream();
      } else if (!c->closed()) {
        c->Reply(404, "application/json", HttpErrorBody("Not Found: the session has ended"));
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
      Handle(*c, c->request());
    }
  }

  void post(Connection& c, const Request& req);
  void get(Connection& c, const Request& req);
  void del(Connection& c, const Request& req);
  // Takes up a POST's stream the client lost, on the GET c; false when there is none such.
  bool resume(Sessions::Entry& s, Connection& c, std::uint64_t stream, std::uint64_t seen);
  void refuse(Connection& c, unsigned status, std::string_view why, std::string_view headers = {}) {
    c.EndAfterThis();
    c.Reply(status, "application/json", HttpErrorBody(why), headers);
  }
  // The session a request names, or nothing, having refused it: 400 without the header, 404
  // for an id of no open session.
  Sessions::Entry* namedSession(Connection& c, std::string_view sid) {
    if (sid.empty()) {
      refuse(c, 400, "Bad Request: the Mcp-Session-Id header is required");
      return nullptr;
    }
    auto* s = SessionIdWellFormed(sid) ? sessions_.Find(sid) : nullptr;
    if (s == nullptr) refuse(c, 404, "Not Found: no such session");
    return s;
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

// --- requests ---

bool HttpServer::Impl::CheckHead(Connection& c, const Request& req) {
  if (std::distance(req.begin(), req.end()) > static_cast<std::ptrdiff_t>(kMaxHeaderFields)) {
    refuse(
        c, 431,
        "Request Header Fields Too Large: at most " + std::to_string(kMaxHeaderFields) + " fields");
    return false;
  }
  // Event streams are chunked, which HTTP/1.0 has not.
  if (req.version() < 11) {
    refuse(c, 505, "HTTP Version Not Supported: the MCP endpoint speaks HTTP/1.1");
    return false;
  }
  // HTTP/1.1 asks for one Host; of the fields read here, two that may differ leave the request
  // meaning two things, of which a check would see only one.
  if (req.count(http::field::host) != 1) {
    refuse(c, 400, "Bad Request: a request needs one Host header");
    return false;
  }
  for (std::string_view once : {"Origin", "Authorization", "Content-Type", "Mcp-Session-Id",
                                "MCP-Protocol-Version", "Last-Event-ID"}) {
    if (req.count(boost::beast::string_view(once.data(), once.size())) > 1) {
      refuse(c, 400, "Bad Request: more than one " + std::string(once) + " header");
      return false;
    }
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
  c.SetCors(CorsHeaders(origin));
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
    if (!IsJsonContentType(std::string_view(type.data(), type.size()))) {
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
    s = namedSession(c, sid);
    if (s == nullptr) return;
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
          if (!answersAsJson(*other)) {
            finishStream(*other);
          } else {
            unlistStream(*other);
            if (other->exchange().batch) {
              other->Reply(200, "application/json", JoinBatch(other->exchange().responses));
            } else {
              other->Reply(202, "", "");
            }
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
  // A call the extension answers may be preceded by its log messages, which need an event
  // stream; what the bridge answers itself comes as one JSON body when the client takes it.
  // The stream's head is held until the first message for it: when that is the response and
  // the client takes JSON, the answer is one JSON body after all.
  ex.stream = accept.eventStream && (!accept.json || body.reachesExtension);
  ex.json = accept.json;
  if (ex.stream) {
    c.HoldStream(created ? "Mcp-Session-Id: " + s->id + "\r\n" : std::string(), ++d.lastStream);
    d.streams[c.stream()] = &c;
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
  auto* s = namedSession(c, sessionHeader(req));
  if (s == nullptr) return;
  s->lastUsed = Clock::now();
  c.exchange().session = s->key;
  const auto lastField = req["Last-Event-ID"];
  if (auto last = ReadEventId(std::string_view(lastField.data(), lastField.size()))) {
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
    if (auto id = ReadEventId(std::string_view(event).substr(4, event.find('\n') - 4));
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
    d.streams[stream] = &c;
  }
  return true;
}

void HttpServer::Impl::del(Connection& c, const Request& req) {
  auto* s = namedSession(c, sessionHeader(req));
  if (s == nullptr) return;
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
