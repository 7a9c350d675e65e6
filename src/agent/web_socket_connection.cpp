// The server connection's own thread: it starts the link (web_socket_link*.cpp) and hands the
// link's events to the session one at a time.
#include "agent/web_socket_connection.hpp"

#include "agent/web_socket_link.hpp"
#include "base/exception_chain.hpp"
#include "base/log.hpp"
#include "utils/request_stop.hpp"

#include <optional>
#include <stdexcept>

namespace qor::agent {

namespace {

// The proxy for the connection to target; nullopt: direct. Throws utils::ProxyError.
std::optional<utils::Proxy> proxy_for(const web_socket::Target& target, bool tls) {
  auto proxy = utils::proxy_for(tls ? "wss" : "ws", target.hostname);
  // A proxy of another scheme ends the attempt rather than letting it fall back to a direct
  // connection.
  if (proxy && proxy->scheme != "http")
    throw utils::ProxyError("The proxy " + proxy->shown() +
                            " cannot carry the server connection: it takes only http:// proxies");
  return proxy;
}

// Splits "[::1]:8443" into host "::1" and port "8443", and "srv:8443" at its single colon.
// host_header keeps the text as given, and a missing port becomes 443 with TLS, else 80.
web_socket::Target parse_target(const std::string& host, bool tls) {
  web_socket::Target target{host, host, tls ? "443" : "80"};
  std::string_view rest = host;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("The server name '" + host + "' is not valid");
    target.hostname = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (rest.starts_with(':')) target.port = std::string(rest.substr(1));
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(':') == colon) {
    // Reached only with exactly one colon: an address such as "::1" without brackets has more, so
    // it stays whole and takes the default port.
    target.hostname = std::string(rest.substr(0, colon));
    target.port = std::string(rest.substr(colon + 1));
  }
  if (target.hostname.empty()) throw std::invalid_argument("No server name is set");
  long long port = 0;
  if (!text::parse_int(target.port, port) || port <= 0 || port > 65535)
    throw std::invalid_argument("The server name '" + host + "' holds no valid port");
  return target;
}

// A missing key or a value that is no text gives "", so a record without "host" ends in
// parse_target()'s "No server name is set".
std::string ident_text(const json::Json& ident, const char* key) {
  const auto found = ident.find(key);
  return found != ident.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// serverName is declared before tVFIdent_ and thus initialised first, while the parameter still
// holds the record that tVFIdent_ then takes over by move.
WebSocketConnection::WebSocketConnection(json::Json tVFIdent, std::shared_ptr<Authenticator> authenticator,
                                         MessageCallback messageCallback, EventCallback openCallback,
                                         EventCallback closureCallback, ConnectionLimits limits)
    : serverName(ident_text(tVFIdent, "protocol") + ident_text(tVFIdent, "host") +
                 std::string(WEB_SOCKET_ENDPOINT_PATH)),
      tVFIdent_(std::move(tVFIdent)),
      authenticator_(std::move(authenticator)),
      messageCallback_(std::move(messageCallback)),
      openCallback_(std::move(openCallback)),
      closureCallback_(std::move(closureCallback)),
      limits_(limits) {
  if (!authenticator_) throw std::invalid_argument("A server connection needs an authenticator");
}

WebSocketConnection::~WebSocketConnection() {
  // Destroying a joinable std::thread would terminate the program. run() joins once the link has
  // ended; this covers run() being left by an exception.
  if (io_thread_.joinable()) io_thread_.join();
}

std::pair<std::string, std::string> WebSocketConnection::get_auth_header() const {
  return {"Authorization", "Bearer " + authenticator_->access_token()};
}

std::string WebSocketConnection::outgoing_text(const json::Json& message_dictionary, const json::Json& tVFIdent) {
  // Written straight from the two, without a merged copy of the message.
  if (message_dictionary.is_object() && tVFIdent.is_object())
    return json::indented_tight_with(message_dictionary, tVFIdent);
  // Reached when either is no object: a null message turns into an object at the first key, while
  // an array would throw.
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
  // A close() made before run() is remembered in closing_, so no connection is tried, yet the
  // closure callback still comes.
  if (closing) {
    on_close();
    return;
  }
  std::shared_ptr<Link> link;
  std::string authorization;
  try {
    const bool tls = ident_text(tVFIdent_, "protocol") == "wss://";
    web_socket::LinkSetup setup{parse_target(ident_text(tVFIdent_, "host"), tls), {}, nullptr};
    setup.proxy = proxy_for(setup.target, tls);
    if (setup.proxy) log::get()->info("Connecting to {} through proxy {}", serverName, setup.proxy->shown());
    {
      // Ties the token request to requests_stop_, so that close() can break it off while there is
      // no link to close yet.
      const utils::RequestStopScope requests(requests_stop_.get_token());
      authorization = get_auth_header().second;
    }
    if (tls) {
      setup.tls_settings = authenticator_->verify_ssl();
      if (!setup.tls_settings) setup.tls_settings = utils::create_ssl_context();
    }
    link = stream_link(std::move(setup));
  } catch (...) {
    // A failure in the setup, such as a bad host or an unusable proxy, is logged and then ends
    // like a lost connection, with on_close().
    on_error(exception_message(std::current_exception()));
    on_close();
    return;
  }
  {
    // Checked and published under one lock: a close() during the setup found no link_, so it must
    // be seen here in closing_; one that comes later finds the link.
    std::lock_guard lock(mutex_);
    closing = closing_;
    if (!closing) link_ = link;
  }
  if (closing) {
    on_close();
    return;
  }
  link->start(std::move(authorization));
  // start() comes first because io.run() returns at once when there is no work. The captured
  // pointer keeps the link and its io_context alive while the thread uses them.
  io_thread_ = std::thread([link] { link->io.run(); });
  while (true) {
    bool resume = false;
    Event event = next_event(resume);
    // Asked before the event is handled, so that reading can go on during a long handler.
    if (resume) link->resume_reading();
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
    // Only the pointer is copied under the lock: write() may run handlers on this thread, and
    // close() should not have to wait for them.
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
    // Set even without a link, since run() looks at it on entry and again before it publishes
    // link_.
    closing_ = true;
    link = link_;
  }
  requests_stop_.request_stop();
  if (link) link->close();
}

void WebSocketConnection::post_event(Event event) {
  {
    std::lock_guard lock(events_mutex_);
    events_.push_back(std::move(event));
  }
  events_ready_.notify_one();
}

bool WebSocketConnection::post_message(std::string text) {
  bool within_bounds = true;
  {
    std::lock_guard lock(events_mutex_);
    // The message is counted and queued before the test, so the one that crosses a bound is kept:
    // with the default of 64, the 65th waiting message is stored, pauses reading and returns
    // false.
    ++queued_messages_;
    queued_bytes_ += text.size();
    events_.push_back({Event::Kind::message, std::move(text)});
    within_bounds = queued_messages_ <= limits_.max_queued_messages && queued_bytes_ <= limits_.max_queued_bytes;
    if (!within_bounds) reading_paused_ = true;
  }
  events_ready_.notify_one();
  return within_bounds;
}

WebSocketConnection::Event WebSocketConnection::next_event(bool& resume) {
  std::unique_lock lock(events_mutex_);
  events_ready_.wait(lock, [this] { return !events_.empty(); });
  Event event = std::move(events_.front());
  events_.pop_front();
  if (event.kind == Event::Kind::message) {
    --queued_messages_;
    queued_bytes_ -= event.text.size();
  }
  // Clearing the flag makes each pause yield one resume: taking one of 65 waiting messages leaves
  // 64, which is within the default bound again if the bytes are too.
  if (reading_paused_ && queued_messages_ <= limits_.max_queued_messages && queued_bytes_ <= limits_.max_queued_bytes) {
    reading_paused_ = false;
    resume = true;
  }
  return event;
}

void WebSocketConnection::on_open() {
  const auto logger = log::get();
  logger->info("websocket opened to server {}", serverName);
  logger->info("Sending ident to server");
  try {
    // The registration goes out before openCallback_; if send() throws, the callback is skipped
    // and run() goes on with the next event.
    send(json::Json{{"register", true}});
    if (openCallback_) openCallback_();
  } catch (const std::exception& error) {
    log::with_trace(*logger, log::Level::err,
                    fmt::format("Unhandled exception {} while running on_open handler", exception_type_name(error)));
  }
}

void WebSocketConnection::on_message(const std::string& message) {
  try {
    // What a handler throws is logged and ends here, so one failing message does not keep run()
    // from taking the next event.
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
  // Only logs: after an error event the loop in run() goes on until the ended event arrives.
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
