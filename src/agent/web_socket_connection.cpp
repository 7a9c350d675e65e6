// The Boost.Beast side of the server connection; the only translation unit of the agent that
// compiles Beast.
#include "agent/web_socket_connection.hpp"

#include "base/base64.hpp"
#include "base/exception_chain.hpp"
#include "base/log.hpp"
#include "utils/proxy.hpp"
#include "utils/ssl_context_asio.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <optional>
#include <stdexcept>
#include <type_traits>

namespace qor::agent {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view ENDPOINT_PATH = "/ttws";
constexpr std::string_view USER_AGENT = "tavelornQORDesignAgent";

// Where to connect: "host", "host:port", "[v6]" or "[v6]:port".
struct Target {
  std::string host_header;  // as the identity record gives it
  std::string hostname;     // for name lookup, SNI and the certificate check
  std::string port;

  // "host:port" as a proxy's CONNECT names it.
  std::string authority() const {
    const bool v6 = hostname.find(':') != std::string::npos;
    return (v6 ? "[" + hostname + "]" : hostname) + ":" + port;
  }
};

// The proxy for the connection to target; nullopt: direct. Throws utils::ProxyError.
std::optional<utils::Proxy> proxy_for(const Target& target, bool tls) {
  auto proxy = utils::proxy_for(tls ? "wss" : "ws", target.hostname);
  if (proxy && proxy->scheme != "http")
    throw utils::ProxyError("The proxy " + proxy->shown() +
                            " cannot carry the server connection: it takes only http:// proxies");
  return proxy;
}

Target parse_target(const std::string& host, bool tls) {
  Target target{host, host, tls ? "443" : "80"};
  std::string_view rest = host;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("The server name '" + host + "' is not valid");
    target.hostname = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (rest.starts_with(':')) target.port = std::string(rest.substr(1));
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(':') == colon) {
    target.hostname = std::string(rest.substr(0, colon));
    target.port = std::string(rest.substr(colon + 1));
  }
  if (target.hostname.empty()) throw std::invalid_argument("No server name is set");
  long long port = 0;
  if (!text::parse_int(target.port, port) || port <= 0 || port > 65535)
    throw std::invalid_argument("The server name '" + host + "' holds no valid port");
  return target;
}

std::string ident_text(const json::Json& ident, const char* key) {
  const auto found = ident.find(key);
  return found != ident.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// The Asio side of one connection: an io_context run by the connection's I/O thread, and
// everything that happens on it. Events go to the owner's queue.
class WebSocketConnection::Link {
 public:
  explicit Link(WebSocketConnection& owner) : owner_(owner) {}
  virtual ~Link() = default;

  net::io_context io;
  std::atomic<bool> open{false};
  // The server refused the upgrade with 401: the token presented is no good any more.
  std::atomic<bool> token_refused{false};

  // The first step; posts to the I/O thread.
  virtual void start(std::string authorization) = 0;

  // From any thread. Nothing is posted once the link has finished, so that the io_context's
  // run() ends when the connection does and no handler is left holding the link.
  void write(std::string text) {
    post_guarded([this, text = std::move(text)]() mutable { do_write(std::move(text)); });
  }
  void close() {
    post_guarded([this] { do_close(); });
  }

 protected:
  virtual void do_write(std::string text) = 0;
  virtual void do_close() = 0;
  virtual std::shared_ptr<Link> self() = 0;

  template <class F>
  void post_guarded(F&& f) {
    std::lock_guard lock(post_mutex_);
    if (!accepting_) return;
    net::post(io, [keep = self(), f = std::forward<F>(f)]() mutable { f(); });
  }
  void stop_accepting() {
    std::lock_guard lock(post_mutex_);
    accepting_ = false;
  }

  WebSocketConnection& owner_;

 private:
  std::mutex post_mutex_;
  bool accepting_ = true;
};

template <class NextLayer>
class WebSocketConnection::LinkOver final : public WebSocketConnection::Link,
                                            public std::enable_shared_from_this<LinkOver<NextLayer>> {
  static constexpr bool TLS = !std::is_same_v<NextLayer, beast::tcp_stream>;
  using Stream = websocket::stream<NextLayer>;

 public:
  LinkOver(WebSocketConnection& owner, Target target, std::optional<utils::Proxy> proxy,
           std::shared_ptr<const utils::SslContext> tls_settings)
      : Link(owner), target_(std::move(target)), proxy_(std::move(proxy)), tls_settings_(std::move(tls_settings)) {
    if constexpr (TLS) {
      tls_context_.emplace(utils::make_asio_ssl_context(*tls_settings_));
      ws_ = std::make_unique<Stream>(io, *tls_context_);
    } else {
      ws_ = std::make_unique<Stream>(io);
    }
  }

  void start(std::string authorization) override {
    net::post(io, [self = this->shared_from_this(), authorization = std::move(authorization)]() mutable {
      self->authorization_ = std::move(authorization);
      self->resolve();
    });
  }

 protected:
  std::shared_ptr<Link> self() override { return this->shared_from_this(); }

  void do_write(std::string text) override {
    if (state_ != State::open) return;  // a closing connection sends nothing more
    outbox_.push_back(std::move(text));
    if (!writing_) write_next();
  }

  void do_close() override {
    if (state_ == State::connecting) {
      close_requested_ = true;
      resolver_.cancel();
      beast::get_lowest_layer(*ws_).cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
    } else if (state_ == State::open) {
      state_ = State::closing;
      close_requested_ = true;
      ws_->async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {});
      // The close handshake has its own time limit (set at open); this one also covers a peer
      // that keeps sending without ever answering the close frame.
      close_timer_.expires_after(owner_.limits_.close_timeout * 2);
      close_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->finish(std::nullopt);
      });
    }
  }

 private:
  enum class State { connecting, open, closing, finished };

  // The time limit set here covers the whole opening: proxy, tunnel, TLS and websocket handshakes.
  void resolve() {
    if (state_ != State::connecting) return;
    beast::get_lowest_layer(*ws_).expires_after(owner_.limits_.open_timeout);
    const std::string host = proxy_ ? proxy_->host : target_.hostname;
    const std::string port = proxy_ ? std::to_string(proxy_->port) : target_.port;
    resolver_.async_resolve(host, port,
                            [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
                              if (ec)
                                return self->fail(ec, self->proxy_ ? "Unable to resolve proxy " + self->proxy_->shown()
                                                                   : "Unable to resolve " + self->target_.hostname);
                              self->connect(found);
                            });
  }

  void connect(const tcp::resolver::results_type& endpoints) {
    beast::get_lowest_layer(*ws_).async_connect(
        endpoints, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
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
    tunnel_request_.set(http::field::user_agent, USER_AGENT);
    if (proxy_->has_credentials())
      tunnel_request_.set(http::field::proxy_authorization,
                          "Basic " + base64::encode(*proxy_->user + ":" + proxy_->password.value_or("")));
    http::async_write(beast::get_lowest_layer(*ws_), tunnel_request_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        self->tunnel_request_ = {};  // the credentials are kept no longer than needed
                        if (ec) return self->fail(ec, "Proxy " + self->proxy_->shown() + " dropped the connection");
                        self->read_tunnel_answer();
                      });
  }

  void read_tunnel_answer() {
    tunnel_answer_.emplace();
    tunnel_answer_->skip(true);  // an answer to CONNECT has no body
    http::async_read(
        beast::get_lowest_layer(*ws_), tunnel_buffer_, *tunnel_answer_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_tunnel_answer(ec); });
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
    if constexpr (TLS) {
      tls_handshake();
    } else {
      websocket_handshake();
    }
  }

  // " through proxy http://host:port" when there is one: a failure there may be the proxy's.
  std::string through_proxy() const { return proxy_ ? " through proxy " + proxy_->shown() : std::string(); }

  void tls_handshake() {
    if constexpr (TLS) {
      // SNI and the certificate check name the server, also inside a proxy's tunnel.
      utils::prepare_tls_stream(*tls_settings_, ws_->next_layer(), target_.hostname);
      ws_->next_layer().async_handshake(
          ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail(ec, "TLS handshake with " + self->target_.hostname + self->through_proxy());
            self->websocket_handshake();
          });
    }
  }

  void websocket_handshake() {
    // The websocket stream keeps its own time limits from here on.
    beast::get_lowest_layer(*ws_).expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = owner_.limits_.open_timeout;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_->set_option(limits);
    ws_->set_option(websocket::stream_base::decorator([authorization = authorization_](websocket::request_type& req) {
      req.set(http::field::user_agent, USER_AGENT);
      req.set(http::field::authorization, authorization);
    }));
    ws_->read_message_max(owner_.limits_.max_message_bytes);
    ws_->async_handshake(response_, target_.host_header, ENDPOINT_PATH,
                         [self = this->shared_from_this()](beast::error_code ec) { self->on_handshake(ec); });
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
    ws_->async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->state_ == State::finished) return;
      if (ec) return self->fail(ec, "Connection to the server was lost");
      self->owner_.post_event({Event::Kind::message, beast::buffers_to_string(self->buffer_.data())});
      self->buffer_.consume(self->buffer_.size());
      self->read_next();
    });
  }

  void write_next() {
    writing_ = true;
    ws_->text(true);
    ws_->async_write(net::buffer(outbox_.front()),
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (!self->outbox_.empty()) self->outbox_.pop_front();
                       if (ec || self->state_ != State::open) return;  // a broken socket ends the read as well
                       if (!self->outbox_.empty()) self->write_next();
                     });
  }

  void schedule_ping() {
    ping_timer_.expires_after(owner_.limits_.ping_interval);
    ping_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->state_ != State::open) return;
      if (!self->ping_outstanding_) self->send_ping();
      self->schedule_ping();
    });
  }

  void send_ping() {
    ping_outstanding_ = true;
    ws_->async_ping({}, [self = this->shared_from_this()](beast::error_code) {});
    pong_timer_.expires_after(owner_.limits_.pong_timeout);
    pong_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || !self->ping_outstanding_ || self->state_ == State::finished) return;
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
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).close();
    if (error) owner_.post_event({Event::Kind::error, std::move(*error)});
    owner_.post_event({Event::Kind::ended, {}});
  }

  const Target target_;
  const std::optional<utils::Proxy> proxy_;
  const std::shared_ptr<const utils::SslContext> tls_settings_;
  std::optional<ssl::context> tls_context_;
  std::unique_ptr<Stream> ws_;
  tcp::resolver resolver_{io};
  net::steady_timer ping_timer_{io};
  net::steady_timer pong_timer_{io};
  net::steady_timer close_timer_{io};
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
  bool close_requested_ = false;
};

WebSocketConnection::WebSocketConnection(json::Json tVFIdent, std::shared_ptr<Authenticator> authenticator,
                                         MessageCallback messageCallback, EventCallback openCallback,
                                         EventCallback closureCallback, ConnectionLimits limits)
    : serverName(ident_text(tVFIdent, "protocol") + ident_text(tVFIdent, "host") + std::string(ENDPOINT_PATH)),
      tVFIdent_(std::move(tVFIdent)),
      authenticator_(std::move(authenticator)),
      messageCallback_(std::move(messageCallback)),
      openCallback_(std::move(openCallback)),
      closureCallback_(std::move(closureCallback)),
      limits_(limits) {
  if (!authenticator_) throw std::invalid_argument("A server connection needs an authenticator");
}

WebSocketConnection::~WebSocketConnection() {
  if (io_thread_.joinable()) io_thread_.join();
}

std::pair<std::string, std::string> WebSocketConnection::get_auth_header() const {
  return {"Authorization", "Bearer " + authenticator_->access_token()};
}

std::string WebSocketConnection::outgoing_text(const json::Json& message_dictionary, const json::Json& tVFIdent) {
  json::Json message = message_dictionary;
  for (const auto& [key, value] : tVFIdent.items()) message[key] = value;
  return json::indented_tight(message);
}

void WebSocketConnection::run() {
  bool closing = false;
  {
    std::lock_guard lock(mutex_);
    if (ran_) throw std::logic_error("A server connection serves one run only");
    ran_ = true;
    closing = closing_;
  }
  if (closing) {
    on_close();
    return;
  }
  std::shared_ptr<Link> link;
  std::string authorization;
  try {
    const bool tls = ident_text(tVFIdent_, "protocol") == "wss://";
    Target target = parse_target(ident_text(tVFIdent_, "host"), tls);
    auto proxy = proxy_for(target, tls);
    if (proxy) log::get()->info("Connecting to {} through proxy {}", serverName, proxy->shown());
    authorization = get_auth_header().second;
    if (tls) {
      auto tls_settings = authenticator_->verify_ssl();
      if (!tls_settings) tls_settings = utils::create_ssl_context();
      link = std::make_shared<LinkOver<beast::ssl_stream<beast::tcp_stream>>>(
          *this, std::move(target), std::move(proxy), std::move(tls_settings));
    } else {
      link = std::make_shared<LinkOver<beast::tcp_stream>>(*this, std::move(target), std::move(proxy), nullptr);
    }
  } catch (...) {
    on_error(exception_message(std::current_exception()));
    on_close();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    closing = closing_;
    if (!closing) link_ = link;
  }
  if (closing) {
    on_close();
    return;
  }
  link->start(std::move(authorization));
  io_thread_ = std::thread([link] { link->io.run(); });
  while (true) {
    Event event = next_event();
    switch (event.kind) {
      case Event::Kind::opened: on_open(); break;
      case Event::Kind::message: on_message(event.text); break;
      case Event::Kind::error: on_error(event.text); break;
      case Event::Kind::ended:
        io_thread_.join();
        // Before the session's wait, so that its next attempt asks for a fresh token.
        if (link->token_refused) authenticator_->token_refused();
        on_close();
        return;
    }
  }
}

void WebSocketConnection::send(const json::Json& message_dictionary) {
  const std::string text = outgoing_text(message_dictionary, tVFIdent_);
  log::get()->debug("Sending to server: {}", message_log_part(text));
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    link = link_;
  }
  if (!link || !link->open) throw ConnectionClosedError("The connection to the server is not open");
  link->write(text);
}

void WebSocketConnection::close() {
  log::get()->info("WebSocketConnection.close() requested");
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    link = link_;
  }
  if (link) link->close();
}

void WebSocketConnection::post_event(Event event) {
  {
    std::lock_guard lock(events_mutex_);
    events_.push_back(std::move(event));
  }
  events_ready_.notify_one();
}

WebSocketConnection::Event WebSocketConnection::next_event() {
  std::unique_lock lock(events_mutex_);
  events_ready_.wait(lock, [this] { return !events_.empty(); });
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void WebSocketConnection::on_open() {
  const auto logger = log::get();
  logger->info("websocket opened to server {}", serverName);
  logger->info("Sending ident to server");
  try {
    send(json::Json{{"register", true}});
    if (openCallback_) openCallback_();
  } catch (const std::exception& error) {
    log::with_trace(*logger, log::Level::err,
                    fmt::format("Unhandled exception {} while running on_open handler", exception_type_name(error)));
  }
}

void WebSocketConnection::on_message(const std::string& message) {
  try {
    if (messageCallback_) messageCallback_(message);
  } catch (const std::exception& error) {
    log::with_trace(*log::get(), log::Level::err,
                    fmt::format("Unhandled exception {} while running on_message handler for message {}",
                                exception_type_name(error), message_log_part(message)));
  } catch (...) {
    log::with_trace(*log::get(), log::Level::err,
                    fmt::format("Unhandled exception unknown while running on_message handler for message {}",
                                message_log_part(message)));
  }
}

void WebSocketConnection::on_error(const std::string& error) {
  log::get()->info("{}", error);
}

void WebSocketConnection::on_close() {
  log::get()->info("Websocket connection closed");
  try {
    if (closureCallback_) closureCallback_();
  } catch (const std::exception& error) {
    log::with_trace(*log::get(), log::Level::err,
                    fmt::format("Unhandled exception {} while running on_close handler", exception_type_name(error)));
  }
}

}  // namespace qor::agent
