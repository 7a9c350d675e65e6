// The server connection over plain TCP ("ws://").
#include "agent/web_socket_link_over.hpp"

namespace qor::agent {

std::shared_ptr<WebSocketConnection::Link> WebSocketConnection::plain_link(web_socket::LinkSetup setup) {
  return std::make_shared<LinkOver<beast::tcp_stream>>(*this, std::move(setup));
}

}  // namespace qor::agent
