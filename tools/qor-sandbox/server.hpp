#pragma once
// The sandbox's HTTP server on Boost.Beast: one port, plain HTTP or TLS, keep-alive, replies
// held back when a fault asks for a delay, and websocket upgrades on one path handed to a
// socket handler. Beast stays inside server.cpp.

#include "http_types.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qor::sandbox {

struct ServerTls {
  std::string certificate_pem;
  std::string key_pem;
};

// One websocket connection as the service areas see it. Every call may come from any thread.
class SocketPeer {
 public:
  virtual ~SocketPeer() = default;
  virtual void send_text(std::string text) = 0;
  // The close handshake.
  virtual void close() = 0;
  // Closes the TCP connection without a close frame, as a crashed server would.
  virtual void drop() = 0;
  // Reads nothing more, so that pings go unanswered (and messages unread), as a hung server would.
  virtual void stop_reading() = 0;
};

// The websocket endpoint: upgrades of requests to `path`.
struct SocketHandler {
  std::string path;
  // The reply that refuses an upgrade, or none to accept it.
  std::function<std::optional<Response>(const Request&)> accept;
  std::function<void(const std::shared_ptr<SocketPeer>&, const Request&)> on_open;
  std::function<void(const std::shared_ptr<SocketPeer>&, std::string text)> on_message;
  std::function<void(const std::shared_ptr<SocketPeer>&)> on_closed;
};

class Server {
 public:
  using Handler = std::function<Response(const Request&)>;

  // Binds and listens at once (port 0: a free port). Throws std::runtime_error.
  Server(Handler handler, const std::string& bind_address, unsigned short port, std::optional<ServerTls> tls,
         int threads = 2);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const;
  // Before run(): where websocket upgrades go (none: they are answered like other requests).
  void set_socket_handler(SocketHandler handler);
  // Serves until SIGINT or SIGTERM arrives or stop() is called.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::sandbox
