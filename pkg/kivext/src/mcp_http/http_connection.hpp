// One client connection of the HTTP transport: requests read one at a time (a head within its
// deadline and bounds, then its body), each answered before the next is read, as one
// response or as an event stream; writes queued and bounded in time. What a request means is
// its owner's (ConnectionOwner). Everything runs on the server's one thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivext_mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

class Connection;

// What a connection asks of the server it belongs to.
class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;
  // The head of a request has come: whether it may go on. A refusal is answered there.
  virtual bool CheckHead(Connection& c, const Request& req) = 0;
  // The whole request has come.
  virtual void Handle(Connection& c, const Request& req) = 0;
  // c has closed: nothing may refer to it any more.
  virtual void Detach(Connection& c) = 0;
  // Bytes queued on c for session, and bytes of it written (or dropped with c).
  virtual void Queued(std::uint64_t session, Connection& c, std::size_t n) = 0;
  virtual void Written(std::uint64_t session, Connection& c, std::size_t n) = 0;
};

// A JSON-RPC error for a request refused at the HTTP level, as the body of its status.
std::string HttpErrorBody(std::string_view message);

// What the client is told to wait before it comes back for a stream it lost.
inline constexpr int kRetryMs = 1000;

// An event as it goes on a stream: its id ("STREAM-SEQ"), the message.
std::string SseEvent(std::uint64_t stream, std::uint64_t seq, std::string_view message);

// The stream and event a Last-Event-ID names ("3-17"); nothing when it is none of ours.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ReadEventId(std::string_view id);

// One client connection: requests read one at a time, each answered before the next is read.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionOwner& owner, tcp::socket socket)
      : server_(owner),
        socket_(std::move(socket)),
        readTimer_(socket_.get_executor()),
        writeTimer_(socket_.get_executor()) {}

  void Start() { readHeader(); }

  // The exchange in progress: the session, the ids it waits for.
  struct Exchange {
    std::uint64_t session = 0;
    std::vector<std::string> waiting;  // id keys
    bool stream = false;               // answered as an event stream, maybe held
    bool json = false;                 // the client takes application/json
    bool batch = false;
    bool newSession = false;  // the response carries Mcp-Session-Id
    std::vector<std::string> responses;
  };
  Exchange& exchange() noexcept { return exchange_; }
  bool closed() const noexcept { return closed_; }
  // Whether an event stream is open on it.
  bool streaming() const noexcept { return streaming_; }
  // Whether a request has been read and is not answered yet.
  bool answering() const noexcept { return open_; }
  // The request read last (valid until the next one is read).
  const Request& request() const { return parser_->get(); }
  // The connection ends once the exchange in progress is answered.
  void EndAfterThis() noexcept { keepAlive_ = false; }
  // Headers every response of this exchange carries (those for an allowed browser origin).
  void SetCors(std::string headers) { cors_ = std::move(headers); }

  // A whole response; the exchange is over, the next request is read.
  void Reply(unsigned status, std::string_view contentType, std::string_view body,
             std::string_view headers = {}) {
    // A stream held back and never begun is answered this way instead.
    streaming_ = false;
    held_ = false;
    heldHeaders_.clear();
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
    HoldStream(std::string(headers), stream, nextSeq);
    begin();
  }
  // An event stream whose head waits for its first event (or its end), so that the head,
  // the events there are by then and maybe the end go out in one write; until it begins it
  // may still be answered by Reply instead.
  void HoldStream(std::string headers, std::uint64_t stream, std::uint64_t nextSeq = 1) {
    streaming_ = true;
    held_ = true;
    heldHeaders_ = std::move(headers);
    stream_ = stream;
    nextSeq_ = nextSeq;
    watch();
  }
  // Whether the stream's head is still held back: nothing of it has been sent.
  bool held() const noexcept { return held_; }
  void Event(std::string_view message) {
    if (held_) begin();
    chunk(SseEvent(stream_, nextSeq_++, message));
  }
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
    if (held_) begin();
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

  void begin();
  void readHeader();
  void onHeader(beast::error_code ec);
  void onBody(beast::error_code ec);
  void readFailed(beast::error_code ec);
  void armRead(std::chrono::seconds limit);
  void watch();
  void endExchange();
  void send(std::string bytes);
  void writeNext();

  ConnectionOwner& server_;
  tcp::socket socket_;
  asio::steady_timer readTimer_;
  asio::steady_timer writeTimer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // What waits to be written, each piece with the session it was written for (0: none).
  struct Piece {
    std::uint64_t session = 0;
    std::string bytes;
  };
  std::deque<Piece> out_;
  std::vector<asio::const_buffer> writing_buffers_;
  std::size_t writingCount_ = 0;
  bool writing_ = false;
  bool reading_ = false;      // a read of a request is under way
  bool watching_ = false;     // a read for the client's end is under way
  bool wantRequest_ = false;  // the next request is due, once the watch read is back
  bool streaming_ = false;
  bool held_ = false;        // the stream's head is not sent yet
  std::string heldHeaders_;  // what that head adds
  std::uint64_t stream_ = 0;
  std::uint64_t nextSeq_ = 1;
  std::string cors_;   // the headers an allowed browser origin gets on each response
  bool open_ = false;  // a request is being answered
  bool keepAlive_ = true;
  bool closed_ = false;
  Exchange exchange_;
};

}  // namespace kivext_mcp
