// The sandbox server's connections on Boost.Beast: HTTP with keep-alive, held-back, stalled and
// trickled replies and files sent from disk, and websocket sessions after an upgrade, over plain TCP or
// TLS (asio::ByteStream chooses at run time, so Beast's operations compile once).
#include "server_connection.hpp"

#include "asio/byte_stream.hpp"
#include "disk_file_body.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <sstream>
#include <vector>

namespace qor::sandbox::connection {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ByteStream;

constexpr std::uint64_t BODY_LIMIT = 1024ULL * 1024 * 1024;
constexpr auto IDLE_LIMIT = std::chrono::seconds(300);
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(30);
constexpr std::uint64_t MESSAGE_LIMIT = 1024ULL * 1024 * 1024;

Request to_request(http::request<http::string_body>&& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  request.path = percent_decode(request.target.substr(0, question), false);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  return request;
}

// One accepted websocket connection; its events go to the socket handler.
class WsSession : public SocketPeer, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(ByteStream&& stream, const SocketHandler& handler) : ws_(std::move(stream)), handler_(handler) {}

  void start(http::request<http::string_body> upgrade, Request request) {
    ws_.next_layer().tcp().expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = HANDSHAKE_LIMIT;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    ws_.read_message_max(MESSAGE_LIMIT);
    upgrade_ = std::move(upgrade);
    ws_.async_accept(upgrade_, [self = shared_from_this(), request = std::move(request)](beast::error_code ec) {
      if (ec) return;
      self->handler_.on_open(self, request);
      self->read_next();
    });
  }

  void send_text(std::string text) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->ended_) return;
      self->outbox_.push_back(std::move(text));
      if (self->outbox_.size() == 1) self->write_next();
    });
  }
  void close() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->ended_ || self->closing_) return;
      self->closing_ = true;
      self->ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
    });
  }
  void drop() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->ws_.next_layer().tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->ws_.next_layer().tcp().socket().close(ignored);
      self->end();
    });
  }
  void stop_reading() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      // Control frames are answered only while a read is pending: cancelling it for good
      // leaves pings unanswered.
      self->reading_stopped_ = true;
      self->ws_.next_layer().tcp().cancel();
    });
  }

 private:
  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->reading_stopped_) return;
      if (ec) return self->end();
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->handler_.on_message(self, std::move(text));
      self->read_next();
    });
  }

  void write_next() {
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->outbox_.pop_front();
      if (ec) return;
      if (!self->outbox_.empty()) self->write_next();
    });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    handler_.on_closed(shared_from_this());
  }

  websocket::stream<ByteStream> ws_;
  const SocketHandler& handler_;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  bool closing_ = false;
  bool ended_ = false;
  bool reading_stopped_ = false;
};

// One HTTP connection: read a request, answer it, and again while the client keeps it alive.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(ByteStream&& stream, const Server::Handler& handler, const std::optional<SocketHandler>& sockets)
      : handler_(handler), sockets_(sockets), stream_(std::move(stream)), timer_(stream_.get_executor()) {
    if (auto* tls = stream_.tls()) SSL_set_ex_data(tls->native_handle(), offered_protocols_slot(), &offered_protocols_);
  }

  // The TLS handshake first, when the stream has TLS (a plain stream's completes at once).
  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->stream_.tcp().expires_after(HANDSHAKE_LIMIT);
      self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (!ec) self->do_read();  // a refused handshake just ends the connection
      });
    });
  }

 private:
  void do_eof() {
    stream_.tcp().expires_after(HANDSHAKE_LIMIT);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
  }

  void do_read() {
    parser_.emplace();
    parser_->body_limit(BODY_LIMIT);
    stream_.tcp().expires_after(IDLE_LIMIT);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpConnection::on_read, shared_from_this()));
  }

 private:
  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) return do_eof();
    if (ec) return;  // the client went away or stayed silent too long
    auto message = parser_->release();
    const unsigned version = message.version();
    bool keep_alive = message.keep_alive();
    Response reply;
    try {
      if (is_socket_upgrade(message)) {
        // The upgrade request has no body; the websocket session needs the message itself.
        Request request = make_request(http::request<http::string_body>(message));
        auto refusal = sockets_->accept(request);
        if (!refusal) {
          std::make_shared<WsSession>(std::move(stream_), *sockets_)->start(std::move(message), std::move(request));
          return;
        }
        reply = std::move(*refusal);
      } else {
        reply = handler_(make_request(std::move(message)));
      }
    } catch (const std::exception& error) {
      reply = Response::detail(500, error.what());
    }
    keep_alive = keep_alive && !reply.close_connection;
    file_response_.reset();
    if (reply.file) {
      DiskFileBody::value_type file;
      if (file.open(*reply.file) && file.select(reply.file_offset, reply.file_length)) {
        file_response_.emplace(static_cast<http::status>(reply.status), version);
        for (const auto& [name, value] : reply.headers) file_response_->set(name, value);
        file_response_->body() = std::move(file);
        file_response_->keep_alive(keep_alive);
        file_response_->prepare_payload();
      } else {
        reply = Response::detail(404, "Not Found");
      }
    }
    if (!file_response_) {
      response_ = {};
      response_.version(version);
      response_.result(static_cast<unsigned>(reply.status));
      for (const auto& [name, value] : reply.headers) response_.set(name, value);
      const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
      if (!bodiless) response_.body() = std::move(reply.body);  // these statuses cannot carry one
      response_.keep_alive(keep_alive);
      response_.prepare_payload();
    }
    if (reply.stall_after_bytes) {
      cut_after_stall_ = reply.close_connection;
      stall(*reply.stall_after_bytes);
    } else if (reply.trickle) {
      trickle(*reply.trickle);
    } else if (reply.delay.count() > 0) {
      hold_ = reply.hold;
      timer_.expires_after(reply.delay);
      timer_.async_wait(beast::bind_front_handler(&HttpConnection::on_delayed, shared_from_this()));
    } else {
      hold_ = reply.hold;
      write_when_open();
    }
  }

  // The gate opens on the thread of the control request that releases it; the write goes back
  // to this connection's own executor.
  void write_when_open() {
    if (!hold_) return do_write();
    std::shared_ptr<HoldGate> gate = std::move(hold_);
    gate->when_open(
        [self = shared_from_this()] { net::post(self->timer_.get_executor(), [self] { self->do_write(); }); });
  }

  // Sends the head and the first body bytes, then keeps the connection open and silent: a read
  // that the client will not feed holds it until the client gives up or the process ends.
  void stall(std::uint64_t body_bytes) {
    std::ostringstream head;
    std::string prefix;
    if (file_response_) {
      head << file_response_->base();
      prefix.resize(static_cast<std::size_t>(std::min(body_bytes, file_response_->body().size())));
      const ssize_t got = ::pread(file_response_->body().fd(), prefix.data(), prefix.size(),
                                  static_cast<off_t>(file_response_->body().offset()));
      prefix.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    } else {
      head << response_.base();
      prefix = response_.body().substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(body_bytes, SIZE_MAX)));
    }
    stalled_ = head.str() + prefix;
    stream_.tcp().expires_after(IDLE_LIMIT);
    net::async_write(stream_, net::buffer(stalled_),
                     beast::bind_front_handler(&HttpConnection::on_stalled, shared_from_this()));
  }

  // Sends the whole answer, head included, one byte at a time with `interval` between them; the
  // connection then goes on as after any answer.
  void trickle(std::chrono::milliseconds interval) {
    std::ostringstream head;
    std::string body;
    if (file_response_) {
      head << file_response_->base();
      body.resize(static_cast<std::size_t>(file_response_->body().size()));
      const ssize_t got = ::pread(file_response_->body().fd(), body.data(), body.size(),
                                  static_cast<off_t>(file_response_->body().offset()));
      body.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    } else {
      head << response_.base();
      body = response_.body();
    }
    trickled_ = head.str() + body;
    trickled_bytes_ = 0;
    trickle_interval_ = interval;
    trickle_next();
  }
  void trickle_next() {
    stream_.tcp().expires_after(IDLE_LIMIT);
    net::async_write(stream_, net::buffer(trickled_.data() + trickled_bytes_, 1),
                     beast::bind_front_handler(&HttpConnection::on_trickled, shared_from_this()));
  }

  // The handlers are member functions of one signature bound alike, so that each kind of
  // asynchronous operation is instantiated once per stream type.
  void on_delayed(beast::error_code) { write_when_open(); }
  void on_stalled(beast::error_code ec, std::size_t) {
    if (ec) return;
    if (!cut_after_stall_) return hold();
    // The link breaks off: no more bytes, no orderly end of the answer.
    beast::error_code ignored;
    stream_.tcp().socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    stream_.tcp().close();
  }
  void on_held(beast::error_code, std::size_t) {}
  void on_trickled(beast::error_code ec, std::size_t) {
    if (ec) return;
    if (++trickled_bytes_ == trickled_.size()) return on_write(ec, trickled_.size());
    timer_.expires_after(trickle_interval_);
    timer_.async_wait(beast::bind_front_handler(&HttpConnection::on_trickle_wait, shared_from_this()));
  }
  void on_trickle_wait(beast::error_code ec) {
    if (!ec) trickle_next();
  }

  void hold() {
    parser_.emplace();
    stream_.tcp().expires_after(IDLE_LIMIT);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpConnection::on_held, shared_from_this()));
  }

 public:
  void do_write() {
    stream_.tcp().expires_after(IDLE_LIMIT);
    auto done = beast::bind_front_handler(&HttpConnection::on_write, shared_from_this());
    if (file_response_) {
      http::async_write(stream_, *file_response_, std::move(done));
    } else {
      http::async_write(stream_, response_, std::move(done));
    }
  }

 private:
  void on_write(beast::error_code ec, std::size_t) {
    const bool keep_alive = file_response_ ? file_response_->keep_alive() : response_.keep_alive();
    file_response_.reset();  // closes the file
    if (ec) return;
    if (!keep_alive) return do_eof();
    do_read();
  }

  Request make_request(http::request<http::string_body>&& message) {
    Request request = to_request(std::move(message));
    request.offered_protocols = offered_protocols_;
    return request;
  }

  bool is_socket_upgrade(const http::request<http::string_body>& message) const {
    if (!sockets_ || !websocket::is_upgrade(message)) return false;
    const auto target = message.target();
    return target.substr(0, target.find('?')) == sockets_->path;
  }

  const Server::Handler& handler_;
  const std::optional<SocketHandler>& sockets_;
  std::vector<std::string> offered_protocols_;  // filled during the TLS handshake; outlives stream_
  ByteStream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::optional<http::response<DiskFileBody>> file_response_;
  std::string stalled_;
  bool cut_after_stall_ = false;  // the stalled answer ends with the connection cut
  std::string trickled_;
  std::size_t trickled_bytes_ = 0;  // of trickled_, sent
  std::chrono::milliseconds trickle_interval_{0};
  net::steady_timer timer_;
  std::shared_ptr<HoldGate> hold_;  // the gate the answer waits behind, if any
};

}  // namespace

void serve(tcp::socket&& socket, ssl::context* tls, const Server::Handler& handler,
           const std::optional<SocketHandler>& sockets) {
  ByteStream stream = tls ? ByteStream(std::move(socket), *tls) : ByteStream(std::move(socket));
  std::make_shared<HttpConnection>(std::move(stream), handler, sockets)->run();
}

}  // namespace qor::sandbox::connection
