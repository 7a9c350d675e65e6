#pragma once
// The sandbox's HTTP server on Boost.Beast: one port, plain HTTP or TLS, keep-alive, replies
// held back when a fault asks for a delay. Beast stays inside server.cpp.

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
  // Serves until SIGINT or SIGTERM arrives or stop() is called.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::sandbox
