#pragma once
// The sandbox server's connections on Boost.Beast: HTTP with keep-alive, held-back and stalled
// replies and files sent from disk, and websocket sessions after an upgrade. The templates are
// instantiated once over plain TCP (server_plain.cpp) and once over TLS (server_tls.cpp), so the
// two heavy halves compile side by side; nothing else includes this header.

#include "server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <sstream>
#include <type_traits>
#include <vector>

namespace qor::sandbox::connection {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

inline constexpr std::uint64_t BODY_LIMIT = 1024ULL * 1024 * 1024;
inline constexpr auto IDLE_LIMIT = std::chrono::seconds(300);
inline constexpr std::uint64_t MESSAGE_LIMIT = 1024ULL * 1024 * 1024;

// A file sent from disk in large blocks as the connection takes them, so that serving a big file
// neither holds it in memory nor crawls along in Beast's 4 KiB file-body blocks.
struct DiskFileBody {
  class value_type {
   public:
    value_type() = default;
    value_type(value_type&& other) noexcept : fd_(other.fd_), size_(other.size_), offset_(other.offset_) {
      other.fd_ = -1;
    }
    value_type& operator=(value_type&& other) noexcept {
      std::swap(fd_, other.fd_);
      std::swap(size_, other.size_);
      std::swap(offset_, other.offset_);
      return *this;
    }
    ~value_type() {
      if (fd_ >= 0) ::close(fd_);
    }
    // False when the path is not a readable regular file.
    bool open(const std::filesystem::path& path) {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat status {};
      if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return false;
      size_ = static_cast<std::uint64_t>(status.st_size);
      return true;
    }
    // Narrows the body to `length` bytes from `offset` (a range answer); false beyond the file.
    bool select(std::uint64_t offset, std::optional<std::uint64_t> length) {
      if (offset > size_ || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
      offset_ = offset;
      size_ = std::min(length.value_or(size_ - offset), size_ - offset);
      return true;
    }
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t offset() const { return offset_; }

   private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body)
        : body_(body), remaining_(body.size()), buffer_(256 * 1024) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remaining_ == 0) return boost::none;
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), remaining_));
      ssize_t got = 0;
      do {
        got = ::read(body_.fd(), buffer_.data(), wanted);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        // A file that shrank while being sent cannot fill the length already announced.
        ec = got < 0 ? beast::error_code(errno, boost::system::system_category()) : http::error::short_read;
        return boost::none;
      }
      remaining_ -= static_cast<std::uint64_t>(got);
      return {{net::const_buffer(buffer_.data(), static_cast<std::size_t>(got)), remaining_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t remaining_;
    std::vector<char> buffer_;
  };
};

// The slot in which each TLS connection keeps the protocols its client offered (server.cpp).
int offered_protocols_slot();

Request to_request(http::request<http::string_body>&& message);

// One accepted websocket connection; its events go to the socket handler.
template <class NextLayer>
class WsSession : public SocketPeer, public std::enable_shared_from_this<WsSession<NextLayer>> {
 public:
  WsSession(NextLayer&& stream, const SocketHandler& handler) : ws_(std::move(stream)), handler_(handler) {}

  void start(http::request<http::string_body> upgrade, Request request) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = std::chrono::seconds(30);
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    ws_.read_message_max(MESSAGE_LIMIT);
    upgrade_ = std::move(upgrade);
    ws_.async_accept(upgrade_, [self = this->shared_from_this(), request = std::move(request)](beast::error_code ec) {
      if (ec) return;
      self->handler_.on_open(self, request);
      self->read_next();
    });
  }

  void send_text(std::string text) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      if (self->ended_) return;
      self->outbox_.push_back(std::move(text));
      if (self->outbox_.size() == 1) self->write_next();
    });
  }
  void close() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      if (self->ended_ || self->closing_) return;
      self->closing_ = true;
      self->ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
    });
  }
  void drop() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
      self->end();
    });
  }
  void stop_reading() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      // Control frames are answered only while a read is pending: cancelling it for good
      // leaves pings unanswered.
      self->reading_stopped_ = true;
      beast::get_lowest_layer(self->ws_).cancel();
    });
  }

 private:
  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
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
    ws_.async_write(net::buffer(outbox_.front()), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->outbox_.pop_front();
      if (ec) return;
      if (!self->outbox_.empty()) self->write_next();
    });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    handler_.on_closed(this->shared_from_this());
  }

  websocket::stream<NextLayer> ws_;
  const SocketHandler& handler_;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  bool closing_ = false;
  bool ended_ = false;
  bool reading_stopped_ = false;
};

// One HTTP connection: read a request, answer it, and again while the client keeps it alive.
template <class Derived>
class HttpConnection {
 public:
  HttpConnection(const Server::Handler& handler, const std::optional<SocketHandler>& sockets,
                 net::any_io_executor executor)
      : handler_(handler), sockets_(sockets), timer_(executor) {}

 protected:
  Derived& derived() { return static_cast<Derived&>(*this); }

  void do_read() {
    parser_.emplace();
    parser_->body_limit(BODY_LIMIT);
    beast::get_lowest_layer(derived().stream()).expires_after(IDLE_LIMIT);
    http::async_read(derived().stream(), buffer_, *parser_,
                     beast::bind_front_handler(&HttpConnection::on_read, derived().shared_from_this()));
  }

 private:
  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) return derived().do_eof();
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
          using Stream = std::remove_reference_t<decltype(derived().stream())>;
          std::make_shared<WsSession<Stream>>(std::move(derived().stream()), *sockets_)
              ->start(std::move(message), std::move(request));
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
    } else if (reply.delay.count() > 0) {
      hold_ = reply.hold;
      timer_.expires_after(reply.delay);
      timer_.async_wait(beast::bind_front_handler(&HttpConnection::on_delayed, derived().shared_from_this()));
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
    gate->when_open([self = derived().shared_from_this()] {
      net::post(self->timer_.get_executor(), [self] { self->do_write(); });
    });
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
    beast::get_lowest_layer(derived().stream()).expires_after(IDLE_LIMIT);
    net::async_write(derived().stream(), net::buffer(stalled_),
                     beast::bind_front_handler(&HttpConnection::on_stalled, derived().shared_from_this()));
  }

  // The handlers are member functions of one signature bound alike, so that each kind of
  // asynchronous operation is instantiated once per stream type.
  void on_delayed(beast::error_code) { write_when_open(); }
  void on_stalled(beast::error_code ec, std::size_t) {
    if (ec) return;
    if (!cut_after_stall_) return hold();
    // The link breaks off: no more bytes, no orderly end of the answer.
    beast::error_code ignored;
    beast::get_lowest_layer(derived().stream()).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(derived().stream()).close();
  }
  void on_held(beast::error_code, std::size_t) {}

  void hold() {
    parser_.emplace();
    beast::get_lowest_layer(derived().stream()).expires_after(IDLE_LIMIT);
    http::async_read(derived().stream(), buffer_, *parser_,
                     beast::bind_front_handler(&HttpConnection::on_held, derived().shared_from_this()));
  }

 public:
  void do_write() {
    beast::get_lowest_layer(derived().stream()).expires_after(IDLE_LIMIT);
    auto done = beast::bind_front_handler(&HttpConnection::on_write, derived().shared_from_this());
    if (file_response_) {
      http::async_write(derived().stream(), *file_response_, std::move(done));
    } else {
      http::async_write(derived().stream(), response_, std::move(done));
    }
  }

 private:
  void on_write(beast::error_code ec, std::size_t) {
    const bool keep_alive = file_response_ ? file_response_->keep_alive() : response_.keep_alive();
    file_response_.reset();  // closes the file
    if (ec) return;
    if (!keep_alive) return derived().do_eof();
    do_read();
  }

  Request make_request(http::request<http::string_body>&& message) {
    Request request = to_request(std::move(message));
    request.offered_protocols = derived().offered_protocols();
    return request;
  }

  bool is_socket_upgrade(const http::request<http::string_body>& message) const {
    if (!sockets_ || !websocket::is_upgrade(message)) return false;
    const auto target = message.target();
    return target.substr(0, target.find('?')) == sockets_->path;
  }

  const Server::Handler& handler_;
  const std::optional<SocketHandler>& sockets_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::optional<http::response<DiskFileBody>> file_response_;
  std::string stalled_;
  bool cut_after_stall_ = false;  // the stalled answer ends with the connection cut
  net::steady_timer timer_;
  std::shared_ptr<HoldGate> hold_;  // the gate the answer waits behind, if any
};

// Serve one accepted connection until it ends.
void serve_plain(tcp::socket&& socket, const Server::Handler& handler, const std::optional<SocketHandler>& sockets);
void serve_tls(tcp::socket&& socket, ssl::context& context, const Server::Handler& handler,
               const std::optional<SocketHandler>& sockets);

}  // namespace qor::sandbox::connection
