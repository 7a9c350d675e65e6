// The sandbox server's connections over TLS.
#include "server_connection.hpp"

namespace qor::sandbox::connection {
namespace {

// The shared_ptr captured by each pending operation owns the connection; when the last handler
// lets go of it, the socket closes.
class SslConnection : public HttpConnection<SslConnection>, public std::enable_shared_from_this<SslConnection> {
 public:
  SslConnection(tcp::socket&& socket, ssl::context& context, const Server::Handler& handler,
                const std::optional<SocketHandler>& sockets)
      : HttpConnection(handler, sockets, socket.get_executor()), stream_(std::move(socket), context) {
    // OpenSSL keeps only the address of the vector, so the object must stay where it was built.
    SSL_set_ex_data(stream_.native_handle(), offered_protocols_slot(), &offered_protocols_);
  }
  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // A client that connects and then stalls in the handshake is dropped after 30 seconds.
      beast::get_lowest_layer(self->stream_).expires_after(std::chrono::seconds(30));
      self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (!ec) self->do_read();  // a refused handshake just ends the connection
      });
    });
  }
  beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
  const std::vector<std::string>& offered_protocols() const { return offered_protocols_; }
  void do_eof() {
    // Sets a fresh limit, since the closing exchange waits for the peer's answer.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    // The empty handler is there to hold self until the shutdown has finished.
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
  }

 private:
  // Keep it declared before stream_: members are destroyed in reverse order.
  std::vector<std::string> offered_protocols_;  // filled during the handshake; outlives stream_
  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

void serve_tls(tcp::socket&& socket, ssl::context& context, const Server::Handler& handler,
               const std::optional<SocketHandler>& sockets) {
  std::make_shared<SslConnection>(std::move(socket), context, handler, sockets)->run();
}

}  // namespace qor::sandbox::connection
