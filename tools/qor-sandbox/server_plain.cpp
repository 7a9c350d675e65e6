// The sandbox server's connections over plain TCP.
#include "server_connection.hpp"

namespace qor::sandbox::connection {
namespace {

// HttpConnection takes the derived class as its template argument, so stream(),
// offered_protocols() and do_eof() here give it the transport.
class PlainConnection : public HttpConnection<PlainConnection>, public std::enable_shared_from_this<PlainConnection> {
 public:
  // The base is built before stream_, so the executor is read while the socket still holds it.
  PlainConnection(tcp::socket&& socket, const Server::Handler& handler, const std::optional<SocketHandler>& sockets)
      : HttpConnection(handler, sockets, socket.get_executor()), stream_(std::move(socket)) {}
  void run() {
    // shared_from_this() needs an owning shared_ptr, so this cannot move into the constructor.
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&PlainConnection::do_read, shared_from_this()));
  }
  beast::tcp_stream& stream() { return stream_; }
  std::vector<std::string> offered_protocols() const { return {}; }
  void do_eof() {
    beast::error_code ec;
    // Closes the sending half only; the error is dropped because the connection is ending anyway.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

 private:
  beast::tcp_stream stream_;
};

}  // namespace

void serve_plain(tcp::socket&& socket, const Server::Handler& handler, const std::optional<SocketHandler>& sockets) {
  // The temporary pointer ends here; the handler that run() binds keeps the connection alive.
  std::make_shared<PlainConnection>(std::move(socket), handler, sockets)->run();
}

}  // namespace qor::sandbox::connection
