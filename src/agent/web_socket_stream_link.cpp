// The Beast side of the server connection, over plain TCP or TLS over TCP (asio::ByteStream
// chooses at run time, so the websocket's operations compile once).

#include "agent/web_socket_link.hpp"

#include "asio/byte_stream.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "utils/ssl_context_asio.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

namespace qor::agent {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using asio::ByteStream;

class WebSocketConnection::StreamLink final : public WebSocketConnection::Link,
                                              public std::enable_shared_from_this<StreamLink> {
  using Stream = websocket::stream<ByteStream>;

 public:
  StreamLink(WebSocketConnection& owner, web_socket::LinkSetup setup)
      : Link(owner),
        target_(std::move(setup.target)),
        proxy_(std::move(setup.proxy)),
        tls_settings_(std::move(setup.tls_settings)) {
    if (tls_settings_) {
      tls_context_.emplace(utils::make_asio_ssl_context(*tls_settings_));
      ws_ = std::make_unique<Stream>(ByteStream(strand, *tls_context_));
    } else {
      ws_ = std::make_unique<Stream>(ByteStream(strand));
    }
  }

  void start(std::string authorization) override {
    net::post(strand, [self = shared_from_this(), authorization = std::move(authorization)]() mutable {
      self->authorization_ = std::move(authorization);
      self->resolve();
    });
  }

 protected:
  std::shared_ptr<Link> self() override { return shared_from_this(); }

  void do_write(std::string text) override {
    if (state_ != State::open) return;  // a closing connection sends nothing more
    outbox_.push_back(std::move(text));
    if (!writing_) write_next();
  }

  void do_resume_reading() override {
    if (!paused_) return;
    paused_ = false;
    if (state_ == State::open) read_next();
  }

  void do_close() override {
    if (state_ == State::connecting) {
      close_requested_ = true;
      resolver_.cancel();
      tcp().cancel();
      beast::error_code ignored;
      tcp().socket().close(ignored);
    } else if (state_ == State::open) {
      state_ = State::closing;
      close_requested_ = true;
      ws_->async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
      // The close handshake has its own time limit (set at open); this one also covers a peer
      // that keeps sending without ever answering the close frame.
      close_timer_.expires_after(owner_.limits_.close_timeout * 2);
      close_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->finish(std::nullopt);
      });
    }
  }

 private:
  enum class State { connecting, open, closing, finished };
  static constexpr std::size_t KEPT_BUFFER_BYTES = std::size_t{1} << 20;

  // The time limit set here covers the whole opening: proxy, tunnel, TLS and websocket handshakes.
  void resolve() {
    if (state_ != State::connecting) return;
    tcp().expires_after(owner_.limits_.open_timeout);
    const std::string host = proxy_ ? proxy_->host : target_.hostname;
    const std::string port = proxy_ ? std::to_string(proxy_->port) : target_.port;
    resolver_.async_resolve(host, port,
                            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
                              if (ec)
                                return self->fail(ec, self->proxy_ ? "Unable to resolve proxy " + self->proxy_->shown()
                                                                   : "Unable to resolve " + self->target_.hostname);
                              self->connect(found);
                            });
  }

  void connect(const tcp::resolver::results_type& endpoints) {
    tcp().async_connect(endpoints, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
      if (ec)
        return self->fail(ec, self->proxy_ ? "Unable to connect to proxy " + self->proxy_->shown()
                                           : "Unable to connect to " + self->owner_.serverName);
      if (self->proxy_) return self->open_tunnel();
      self->on_connected();
    });
  }

  // Asks the proxy for a tunnel to the server: "CONNECT host:port".
  void open_tunnel() {
    tunnel_request_ = {http::verb::connect, target_.authority(), 11};
    tunnel_request_.set(http::field::host, target_.authority());
    tunnel_request_.set(http::field::user_agent, WEB_SOCKET_USER_AGENT);
    if (proxy_->has_credentials())
      tunnel_request_.set(http::field::proxy_authorization,
                          "Basic " + base64::encode(*proxy_->user + ":" + proxy_->password.value_or("")));
    http::async_write(tcp(), tunnel_request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->tunnel_request_ = {};  // the credentials are kept no longer than needed
      if (ec) return self->fail(ec, "Proxy " + self->proxy_->shown() + " dropped the connection");
      self->read_tunnel_answer();
    });
  }

  void read_tunnel_answer() {
    tunnel_answer_.emplace();
    tunnel_answer_->skip(true);  // an answer to CONNECT has no body
    http::async_read(tcp(), tunnel_buffer_, *tunnel_answer_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_tunnel_answer(ec); });
  }

  void on_tunnel_answer(beast::error_code ec) {
    const std::string shown = proxy_->shown();
    if (ec) return fail(ec, "Proxy " + shown + " did not open the tunnel to " + target_.authority());
    const auto& answer = tunnel_answer_->get();
    if (answer.result_int() / 100 != 2)
      return fail_with(fmt::format("Proxy {} refused the tunnel to {}: {} {}", shown, target_.authority(),
                                   answer.result_int(), std::string(answer.reason())));
    // The server speaks only once the client has: anything here came from the proxy.
    if (tunnel_buffer_.size() != 0)
      return fail_with("Proxy " + shown + " sent data into the tunnel to " + target_.authority() +
                       " before it was used");
    tunnel_answer_.reset();
    on_connected();
  }

  void on_connected() {
    if (tls_settings_) return tls_handshake();
    websocket_handshake();
  }

  // " through proxy http://host:port" when there is one: a failure there may be the proxy's.
  std::string through_proxy() const { return proxy_ ? " through proxy " + proxy_->shown() : std::string(); }

  void tls_handshake() {
    // SNI and the certificate check name the server, also inside a proxy's tunnel.
    utils::prepare_tls_stream(*tls_settings_, *ws_->next_layer().tls(), target_.hostname);
    ws_->next_layer().async_handshake(ssl::stream_base::client, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->fail(ec, "TLS handshake with " + self->target_.hostname + self->through_proxy());
      self->websocket_handshake();
    });
  }

  void websocket_handshake() {
    // The websocket stream keeps its own time limits from here on.
    tcp().expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = owner_.limits_.open_timeout;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_->set_option(limits);
    ws_->set_option(websocket::stream_base::decorator([authorization = authorization_](websocket::request_type& req) {
      req.set(http::field::user_agent, WEB_SOCKET_USER_AGENT);
      req.set(http::field::authorization, authorization);
    }));
    ws_->read_message_max(owner_.limits_.max_message_bytes);
    ws_->async_handshake(response_, target_.host_header, WEB_SOCKET_ENDPOINT_PATH,
                         [self = shared_from_this()](beast::error_code ec) { self->on_handshake(ec); });
  }

  void on_handshake(beast::error_code ec) {
    authorization_.clear();
    if (ec == websocket::error::upgrade_declined) {
      token_refused = response_.result() == http::status::unauthorized;
      return fail_with(fmt::format("Handshake status {} {}", response_.result_int(), std::string(response_.reason())));
    }
    if (ec) return fail(ec, "Websocket handshake with " + owner_.serverName + through_proxy());
    if (state_ != State::connecting) return;
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = owner_.limits_.close_timeout;  // the close handshake from now on
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_->set_option(limits);
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) {
        ping_outstanding_ = false;
        pong_timer_.cancel();
      }
    });
    state_ = State::open;
    open = true;
    owner_.post_event({Event::Kind::opened, {}});
    read_next();
    schedule_ping();
  }

  void read_next() {
    ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->state_ == State::finished) return;
      if (ec) return self->fail(ec, "Connection to the server was lost");
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      // One large message does not keep its buffer for the rest of the connection.
      if (self->buffer_.capacity() > KEPT_BUFFER_BYTES) self->buffer_.shrink_to_fit();
      const bool within_bounds = self->owner_.post_message(std::move(text));
      // Once closing, the close handshake reads what is left: a read of ours would wait behind it.
      if (self->state_ != State::open) return;
      if (within_bounds) return self->read_next();
      self->pause_reading();
    });
  }

  // Until the session has taken enough from its queue (do_resume_reading). A pong would wait
  // behind the unread messages: no ping goes out, and none is waited for, meanwhile.
  void pause_reading() {
    paused_ = true;
    ping_outstanding_ = false;
    pong_timer_.cancel();
  }

  void write_next() {
    writing_ = true;
    ws_->text(true);
    ws_->async_write(net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (!self->outbox_.empty()) self->outbox_.pop_front();
      if (ec || self->state_ != State::open) return;  // a broken socket ends the read as well
      if (!self->outbox_.empty()) self->write_next();
    });
  }

  void schedule_ping() {
    ping_timer_.expires_after(owner_.limits_.ping_interval);
    ping_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->state_ != State::open) return;
      if (!self->ping_outstanding_ && !self->paused_) self->send_ping();
      self->schedule_ping();
    });
  }

  void send_ping() {
    ping_outstanding_ = true;
    ws_->async_ping({}, [self = shared_from_this()](beast::error_code) {});
    pong_timer_.expires_after(owner_.limits_.pong_timeout);
    pong_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->ping_outstanding_ || self->paused_ || self->state_ == State::finished) return;
      self->fail_with("ping/pong timed out");
    });
  }

  void fail(beast::error_code ec, const std::string& step) {
    if (state_ == State::finished) return;
    // A close either side asked for ends the connection without an error.
    if (close_requested_ || ec == websocket::error::closed) return finish(std::nullopt);
    if (ec == websocket::error::message_too_big) return finish("The server sent a message beyond the size limit");
    finish(step + ": " + ec.message());
  }

  void fail_with(std::string error) {
    if (state_ == State::finished) return;
    finish(close_requested_ ? std::nullopt : std::optional<std::string>(std::move(error)));
  }

  void finish(std::optional<std::string> error) {
    if (state_ == State::finished) return;
    state_ = State::finished;
    open = false;
    stop_accepting();
    ping_timer_.cancel();
    pong_timer_.cancel();
    close_timer_.cancel();
    resolver_.cancel();
    // The websocket stream leaves its handshake timer running after a refused upgrade; a timer
    // left waiting would keep the I/O thread, and so the end of this attempt, until it fires.
    ws_->set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    beast::error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp().close();
    if (error) owner_.post_event({Event::Kind::error, std::move(*error)});
    owner_.post_event({Event::Kind::ended, {}});
  }

  // The TCP connection under the websocket (and under TLS): connecting, the proxy's tunnel, time
  // limits and closing.
  beast::tcp_stream& tcp() { return ws_->next_layer().tcp(); }

  const web_socket::Target target_;
  const std::optional<utils::Proxy> proxy_;
  const std::shared_ptr<const utils::SslContext> tls_settings_;
  std::optional<ssl::context> tls_context_;
  std::unique_ptr<Stream> ws_;
  tcp::resolver resolver_{strand};
  net::steady_timer ping_timer_{strand};
  net::steady_timer pong_timer_{strand};
  net::steady_timer close_timer_{strand};
  beast::flat_buffer buffer_;
  websocket::response_type response_;
  http::request<http::empty_body> tunnel_request_;
  std::optional<http::response_parser<http::empty_body>> tunnel_answer_;
  beast::flat_buffer tunnel_buffer_;
  std::deque<std::string> outbox_;
  std::string authorization_;
  State state_ = State::connecting;
  bool writing_ = false;
  bool ping_outstanding_ = false;
  bool paused_ = false;  // reading stopped: the session's queue is over its bounds
  bool close_requested_ = false;
};

std::shared_ptr<WebSocketConnection::Link> WebSocketConnection::stream_link(web_socket::LinkSetup setup) {
  return std::make_shared<StreamLink>(*this, std::move(setup));
}

}  // namespace qor::agent
