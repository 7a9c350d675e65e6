/*
 * Listens on one port and starts a connection for each accepted socket, all on one io_context that
 * run() drives from one or more threads. The constructor binds and queues the signal wait and the
 * first accept, but nothing is served until run(). Connections refer to the handlers stored in
 * Impl instead of copying them, so the socket handler must be in place before run().
 */
#include "server.hpp"

#include "server_connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include <stdexcept>
#include <thread>

namespace qor::sandbox {
namespace connection {

int offered_protocols_slot() {
  // The static is set once even when threads race; each connection stores the address of its list
  // under this index for the ALPN callback to find.
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

}  // namespace connection

namespace {

using connection::offered_protocols_slot;
namespace net = connection::net;
namespace ssl = connection::ssl;
using tcp = connection::tcp;

// The server's ALPN choice: it notes the client's list (length-prefixed names) and chooses
// nothing, so every connection speaks HTTP/1.1 as before.
int note_offered_protocols(SSL* connection, const unsigned char**, unsigned char*, const unsigned char* offer,
                           unsigned int offer_length, void*) {
  auto* offered = static_cast<std::vector<std::string>*>(SSL_get_ex_data(connection, offered_protocols_slot()));
  for (unsigned int at = 0; offered && at < offer_length;) {
    const unsigned int length = offer[at++];
    // An offer of h2 and http/1.1 has 12 bytes: lengths are read at 0 and 3, and the walk ends at
    // 12. A length reaching past the end stops it, keeping the names noted so far.
    if (at + length > offer_length) break;
    offered->emplace_back(reinterpret_cast<const char*>(offer + at), length);
    at += length;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

struct Server::Impl {
  // The handlers are declared before io, so they outlive the connections that io's destruction
  // releases.
  Handler handler;
  std::optional<SocketHandler> sockets;
  int threads;
  net::io_context io;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{io};
  net::signal_set signals{io, SIGINT, SIGTERM};

  void accept() {
    // Each socket gets its own strand, so the handlers of one connection do not run at the same
    // time on two threads.
    acceptor.async_accept(net::make_strand(io), [this](boost::system::error_code ec, tcp::socket socket) {
      // Only a cancelled accept ends the loop; after other errors the next accept is queued.
      if (ec == net::error::operation_aborted) return;
      if (!ec) connection::serve(std::move(socket), tls ? &*tls : nullptr, handler, sockets);
      accept();
    });
  }
};

Server::Server(Handler handler, const std::string& bind_address, unsigned short port, std::optional<ServerTls> tls,
               int threads)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->threads = std::max(1, threads);
  try {
    if (tls) {
      impl_->tls.emplace(ssl::context::tls_server);
      impl_->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
      impl_->tls->use_certificate_chain(net::buffer(tls->certificate_pem));
      impl_->tls->use_private_key(net::buffer(tls->key_pem), ssl::context::pem);
      SSL_CTX_set_alpn_select_cb(impl_->tls->native_handle(), &note_offered_protocols, nullptr);
    }
    const tcp::endpoint endpoint(net::ip::make_address(bind_address), port);
    impl_->acceptor.open(endpoint.protocol());
    // Has to precede bind; it lets a restarted sandbox take a port whose old connections still
    // linger.
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(net::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& error) {
    throw std::runtime_error(std::string("cannot listen: ") + error.what());
  }
  impl_->signals.async_wait([this](boost::system::error_code, int) { stop(); });
  impl_->accept();
}

Server::~Server() = default;

unsigned short Server::port() const {
  return impl_->acceptor.local_endpoint().port();
}

void Server::set_socket_handler(SocketHandler handler) {
  impl_->sockets = std::move(handler);
}

void Server::run() {
  std::vector<std::thread> helpers;
  // The calling thread is one of the count: with 3 threads, two helpers start.
  for (int i = 1; i < impl_->threads; ++i) helpers.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& helper : helpers) helper.join();
}

void Server::stop() {
  // Makes run() return without finishing pending work, so replies still held back are not sent.
  impl_->io.stop();
}

}  // namespace qor::sandbox
