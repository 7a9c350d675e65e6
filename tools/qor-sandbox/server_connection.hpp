#pragma once
// Serving one accepted connection. server_connection.cpp is the one file that compiles Beast's
// operations for the server.

#include "server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <optional>

namespace qor::sandbox::connection {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// The slot in which each TLS connection keeps the protocols its client offered (server.cpp).
int offered_protocols_slot();

// Serves the connection until it ends: over TLS with a context, else over plain TCP.
void serve(tcp::socket&& socket, ssl::context* tls, const Server::Handler& handler,
           const std::optional<SocketHandler>& sockets);

}  // namespace qor::sandbox::connection
