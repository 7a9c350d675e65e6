#pragma once
// One websocket connection from the agent to the server's agent endpoint "/ttws".
//
// run() blocks the calling thread (the session thread) for the life of the connection. The
// socket itself is served by an Asio thread of the connection, so pings and pongs keep flowing
// while a message handler waits for the test tool; the connection's events (opened, message,
// error, ended) are handed to the thread in run() one at a time, in order, and the next event
// is not handed over before the handler of the previous one has returned. A thread that sends
// writes the message itself (see Link::write in web_socket_link.hpp).
//
// Memory stays bounded: one message may hold MAX_MESSAGE_BYTES, and the socket is not read
// while the messages waiting for the session exceed MAX_QUEUED_MESSAGES or MAX_QUEUED_BYTES, so
// that a server sending faster than the session handles waits on its socket instead. While the
// queue is that full, pings that the server sends wait behind its messages too; the connection's
// own ping time-out is set aside meanwhile (the server has just shown it is there).

#include "agent/authenticator.hpp"
#include "base/json_text.hpp"
#include "base/log_format.hpp"
#include "base/text.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace qor::agent {

namespace web_socket {
struct LinkSetup;  // web_socket_link.hpp
}  // namespace web_socket

// A message from the server beyond this size ends the connection (close status 1009); the
// session then reconnects. Scripts and the texts of "saveFile" are far smaller.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{32} << 20;
// Reading stops while more messages than this, or more bytes of them, wait for the session.
inline constexpr std::size_t MAX_QUEUED_MESSAGES = 64;
inline constexpr std::size_t MAX_QUEUED_BYTES = std::size_t{64} << 20;

// The part of a server message that a log line shows: the line format cuts messages anyway, and
// cutting first saves formatting megabytes that nobody sees.
inline std::string_view message_log_part(std::string_view text) {
  return text::utf8_prefix(text, log::MAX_MESSAGE_CHARACTERS);
}

// Waits and sizes of a connection; tests shorten them.
struct ConnectionLimits {
  std::chrono::milliseconds ping_interval{std::chrono::seconds(30)};
  // The connection counts as lost when a ping has no answer within this time.
  std::chrono::milliseconds pong_timeout{std::chrono::seconds(20)};
  // Name lookup, TCP connect, TLS and websocket handshakes together.
  std::chrono::milliseconds open_timeout{std::chrono::seconds(30)};
  // How long a requested close waits for the server's close frame before dropping the socket.
  std::chrono::milliseconds close_timeout{std::chrono::seconds(5)};
  std::size_t max_message_bytes = MAX_MESSAGE_BYTES;
  std::size_t max_queued_messages = MAX_QUEUED_MESSAGES;
  std::size_t max_queued_bytes = MAX_QUEUED_BYTES;
};

// send() on a connection that is not open.
struct ConnectionClosedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the session needs of a connection (tests give the session their own).
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  // Connects and serves the connection until it has ended; calls the end callback once.
  virtual void run() = 0;
  // Sends one message with the identity keys merged in. Throws ConnectionClosedError.
  virtual void send(const json::Json& message_dictionary) = 0;
  // Ends the connection from any thread; run() then returns.
  virtual void close() = 0;
};

class WebSocketConnection final : public ServerConnection {
 public:
  using MessageCallback = std::function<void(const std::string&)>;
  using EventCallback = std::function<void()>;

  // Builds the URL from the identity record's "protocol" and "host"; connects nothing.
  WebSocketConnection(json::Json tVFIdent, std::shared_ptr<Authenticator> authenticator,
                      MessageCallback messageCallback, EventCallback openCallback, EventCallback closureCallback,
                      ConnectionLimits limits = {});
  ~WebSocketConnection() override;
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // "ws://" or "wss://", the host (with ":port" when it has one), "/ttws".
  const std::string serverName;

  // ("Authorization", "Bearer " + a token the authenticator gives now).
  std::pair<std::string, std::string> get_auth_header() const;

  // Serves one connection; a second call throws std::logic_error.
  void run() override;
  void send(const json::Json& message_dictionary) override;
  void close() override;

  // The text sent for a message: the identity keys merged in (a key of the same name takes the
  // identity's value), two-space indentation, ":" without blanks, non-ASCII as \u escapes.
  static std::string outgoing_text(const json::Json& message_dictionary, const json::Json& tVFIdent);

 private:
  struct Event {
    enum class Kind { opened, message, error, ended } kind;
    std::string text;
  };
  class Link;
  class StreamLink;
  // The link over TLS when the setup has TLS settings, else over plain TCP.
  std::shared_ptr<Link> stream_link(web_socket::LinkSetup setup);

  void post_event(Event event);
  // Queues a message for the session (from the link); false when the queue is now over its
  // bounds, and the link is to stop reading until resume_reading() is asked of it.
  bool post_message(std::string text);
  // The next event; resume is set when taking it brought a paused queue back within its bounds.
  Event next_event(bool& resume);
  void on_open();
  void on_message(const std::string& message);
  void on_error(const std::string& error);
  void on_close();

  const json::Json tVFIdent_;
  const std::shared_ptr<Authenticator> authenticator_;
  const MessageCallback messageCallback_;
  const EventCallback openCallback_;
  const EventCallback closureCallback_;
  const ConnectionLimits limits_;

  std::mutex mutex_;  // guards link_, ran_ and closing_ against close() from other threads
  std::shared_ptr<Link> link_;
  bool ran_ = false;
  bool closing_ = false;
  std::stop_source requests_stop_;  // close() ends a token request of run() at once
  std::thread io_thread_;

  std::mutex events_mutex_;  // guards the queue, its sizes and reading_paused_
  std::condition_variable events_ready_;
  std::deque<Event> events_;
  std::size_t queued_messages_ = 0;
  std::size_t queued_bytes_ = 0;
  bool reading_paused_ = false;
};

}  // namespace qor::agent
