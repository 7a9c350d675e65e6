#pragma once
// Inside the server connection: where it connects and the Asio side that its I/O thread runs.
// The Beast stream itself lives in web_socket_stream_link.cpp.

#include "agent/web_socket_connection.hpp"
#include "utils/proxy.hpp"
#include "utils/ssl_context.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qor::agent {

inline constexpr std::string_view WEB_SOCKET_ENDPOINT_PATH = "/ttws";
inline constexpr std::string_view WEB_SOCKET_USER_AGENT = "tavelornQORDesignAgent";

// Where to connect: "host", "host:port", "[v6]" or "[v6]:port".
namespace web_socket {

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

// What a link is made from: the target, the proxy (none: direct) and, for TLS, its settings.
struct LinkSetup {
  Target target;
  std::optional<utils::Proxy> proxy;
  std::shared_ptr<const utils::SslContext> tls_settings;
};

}  // namespace web_socket

// The Asio side of one connection: an io_context run by the connection's I/O thread, and
// everything that happens on it. Events go to the owner's queue.
//
// Every handler of the link (the stream's, its timers' and the resolver's) runs on one strand,
// so a thread other than the I/O thread may run them too: a thread that writes runs what is
// ready at once (see write()).
class WebSocketConnection::Link {
 public:
  explicit Link(WebSocketConnection& owner) : owner_(owner) {}
  virtual ~Link() = default;

  boost::asio::io_context io;
  boost::asio::strand<boost::asio::io_context::executor_type> strand{boost::asio::make_strand(io)};
  std::atomic<bool> open{false};
  // The server refused the upgrade with 401: the token presented is no good any more.
  std::atomic<bool> token_refused{false};

  // The first step; posts to the I/O thread.
  virtual void start(std::string authorization) = 0;

  // From any thread. Nothing is posted once the link has finished, so that the io_context's
  // run() ends when the connection does and no handler is left holding the link.
  //
  // The writing thread then runs the ready handlers itself, the write among them: the message
  // goes out now, not once the I/O thread (asleep until the socket or a post wakes it) has
  // woken up, which costs a reply as much as the rest of its relaying. The I/O thread, woken
  // all the same, finds the work done or finishes what is left.
  void write(std::string text) {
    if (post_guarded([this, text = std::move(text)]() mutable { do_write(std::move(text)); })) io.poll();
  }
  void close() {
    post_guarded([this] { do_close(); });
  }
  // Reading stopped when the session's queue went over its bounds; it is back within them.
  void resume_reading() {
    post_guarded([this] { do_resume_reading(); });
  }

 protected:
  virtual void do_write(std::string text) = 0;
  virtual void do_close() = 0;
  virtual void do_resume_reading() = 0;
  virtual std::shared_ptr<Link> self() = 0;

  // Whether f was posted.
  template <class F>
  bool post_guarded(F&& f) {
    std::lock_guard lock(post_mutex_);
    if (!accepting_) return false;
    boost::asio::post(strand, [keep = self(), f = std::forward<F>(f)]() mutable { f(); });
    return true;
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

}  // namespace qor::agent
