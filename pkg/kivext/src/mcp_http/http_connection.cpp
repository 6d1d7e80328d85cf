#include "http_connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <charconv>
#include <cstdio>

#include "http_server.hpp"
#include "jsonrpc.hpp"

namespace kivext_mcp {

std::string HttpErrorBody(std::string_view message) {
  return kivext::mcp::ErrorResponse("null", -32000, message);
}

std::string SseEvent(std::uint64_t stream, std::uint64_t seq, std::string_view message) {
  std::string data = "id: " + std::to_string(stream) + "-" + std::to_string(seq) + "\n";
  data += "event: message\ndata: ";
  data += message;
  data += "\n\n";
  return data;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ReadEventId(std::string_view id) {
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

void Connection::armRead(std::chrono::seconds limit) {
  readTimer_.expires_after(limit);
  readTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // The total time for the head (or body) has run out, however slowly bytes still come.
    if (!ec && self->reading_) self->Close();
  });
}

void Connection::begin() {
  held_ = false;
  std::string out = statusLine(200);
  out +=
      "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "Transfer-Encoding: chunked\r\n";
  out += heldHeaders_;
  out += cors_;
  out += "\r\n";
  heldHeaders_.clear();
  send(std::move(out));
  if (nextSeq_ == 1) {
    chunk("id: " + std::to_string(stream_) + "-0\nretry: " + std::to_string(kRetryMs) +
          "\ndata: \n\n");
  }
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
          HttpErrorBody("Request Header Fields Too Large: the head may hold " +
                        std::to_string(kMaxHeaderBytes) + " bytes"));
  } else if (ec == http::error::body_limit) {
    Reply(413, "application/json",
          HttpErrorBody("Content Too Large: a body may hold " + std::to_string(kMaxBodyBytes) +
                        " bytes"));
  } else {
    Reply(400, "application/json", HttpErrorBody("Bad Request: " + ec.message()));
  }
}

void Connection::watch() {
  if (watching_ || closed_) return;
  // Bytes of the next request have come already: the client is there, and a read now would
  // wait for bytes it will not send before it has its answer.
  if (buffer_.size() > 0) return;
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
  const std::uint64_t session = exchange_.session;
  if (session != 0) server_.Queued(session, *this, bytes.size());
  out_.push_back({session, std::move(bytes)});
  if (!writing_) {
    // The write waits for the end of this turn of the loop, so that what else the turn has
    // for this client (a stream's head, its events, its end) goes in the same one.
    writing_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
  }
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
  for (std::size_t i = 0; i < writingCount_; ++i) {
    writing_buffers_.push_back(asio::buffer(out_[i].bytes));
  }
  writeTimer_.expires_after(kWriteStall);
  writeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && self->writing_) self->Close();  // the client takes nothing
  });
  asio::async_write(socket_, writing_buffers_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (self->closed_) return;
                      if (ec) {
                        self->Close();
                        return;
                      }
                      for (std::size_t i = 0; i < self->writingCount_; ++i) {
                        const auto& piece = self->out_.front();
                        self->server_.Written(piece.session, *self, piece.bytes.size());
                        self->out_.pop_front();
                      }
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
  for (const auto& piece : out_) server_.Written(piece.session, *this, piece.bytes.size());
  out_.clear();
  server_.Detach(*this);
}

}  // namespace kivext_mcp
