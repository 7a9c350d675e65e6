// The server connection over TLS ("wss://").
#include "agent/web_socket_link_over.hpp"

namespace qor::agent {

std::shared_ptr<WebSocketConnection::Link> WebSocketConnection::tls_link(web_socket::LinkSetup setup) {
  return std::make_shared<LinkOver<beast::ssl_stream<beast::tcp_stream>>>(*this, std::move(setup));
}

}  // namespace qor::agent
