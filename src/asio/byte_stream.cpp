/*
 * Hides the choice between a plain and a TLS connection behind the abstract Layer. The ByteStream
 * constructors pick PlainLayer or TlsLayer, and the other members forward to it with the
 * completion already erased to one type, so the stream operations started here are compiled for
 * that handler alone. LayerOn holds what reads the same over both stream types, and the two final
 * classes add what differs. A moved-from ByteStream has no layer and can only be assigned to or
 * destroyed.
 */
#include "asio/byte_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace qor::asio {

namespace beast = boost::beast;
using tcp = net::ip::tcp;

// Each asynchronous member takes over its completion and has to see it called exactly once, since
// calling it gives up the handler.
class ByteStream::Layer {
 public:
  virtual ~Layer() = default;
  virtual beast::tcp_stream& tcp() = 0;
  virtual TlsStream* tls() = 0;
  virtual void read_some(const ReadBuffers& buffers, IoCompletion done) = 0;
  virtual void write_some(const WriteBuffers& buffers, IoCompletion done) = 0;
  virtual void handshake(net::ssl::stream_base::handshake_type type, DoneCompletion done) = 0;
  virtual void shutdown(DoneCompletion done) = 0;
  virtual void teardown(beast::role_type role, error_code& ec) = 0;
  virtual void teardown_async(beast::role_type role, DoneCompletion done) = 0;
};

namespace {

// Never from within the initiating call, as for every asynchronous operation.
void complete_later(DoneCompletion done, error_code ec) {
  // Taken before the capture below moves done away; within one call the order of the two would be
  // unspecified.
  const auto executor = done.get_executor();
  net::post(executor, [done = std::move(done), ec]() mutable { done(ec); });
}

// What both kinds of stream do alike, each over its own stream type.
template <class Stream>
class LayerOn : public ByteStream::Layer {
 public:
  // Takes an executor or a connected socket, followed by the TLS context when Stream is TlsStream.
  template <class... Args>
  explicit LayerOn(Args&&... args) : stream_(std::forward<Args>(args)...) {}

  void read_some(const ReadBuffers& buffers, IoCompletion done) override {
    // Only the buffer descriptors are held by value; the memory they point to has to stay valid
    // until done is called.
    stream_.async_read_some(buffers, std::move(done));
  }
  void write_some(const WriteBuffers& buffers, IoCompletion done) override {
    stream_.async_write_some(buffers, std::move(done));
  }
  void teardown(beast::role_type role, error_code& ec) override {
    using beast::websocket::teardown;
    // The member of the same name would hide Beast's function, hence the using declaration; the
    // overload for TLS comes from websocket/ssl.hpp.
    teardown(role, stream_, ec);
  }
  void teardown_async(beast::role_type role, DoneCompletion done) override {
    using beast::websocket::async_teardown;
    async_teardown(role, stream_, std::move(done));
  }

 protected:
  Stream stream_;
};

class PlainLayer final : public LayerOn<beast::tcp_stream> {
 public:
  using LayerOn::LayerOn;

  beast::tcp_stream& tcp() override { return stream_; }
  TlsStream* tls() override { return nullptr; }
  void handshake(net::ssl::stream_base::handshake_type, DoneCompletion done) override {
    complete_later(std::move(done), error_code());
  }
  void shutdown(DoneCompletion done) override {
    error_code ec;
    // Closes the sending side only, so what the peer still sends can be read. An error goes to the
    // completion and is not thrown.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    complete_later(std::move(done), ec);
  }
};

class TlsLayer final : public LayerOn<TlsStream> {
 public:
  using LayerOn::LayerOn;

  // The connection beneath the TLS layer, so closing its socket sends no close notify.
  beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream_); }
  TlsStream* tls() override { return &stream_; }
  void handshake(net::ssl::stream_base::handshake_type type, DoneCompletion done) override {
    stream_.async_handshake(type, std::move(done));
  }
  // Also waits for the peer's close notify, so a silent peer can keep this pending unless tcp()
  // has a time limit.
  void shutdown(DoneCompletion done) override { stream_.async_shutdown(std::move(done)); }
};

}  // namespace

ByteStream::ByteStream(const executor_type& executor) : layer_(std::make_unique<PlainLayer>(executor)) {
}
ByteStream::ByteStream(const executor_type& executor, net::ssl::context& context)
    : layer_(std::make_unique<TlsLayer>(executor, context)) {
}
ByteStream::ByteStream(tcp::socket&& socket) : layer_(std::make_unique<PlainLayer>(std::move(socket))) {
}
ByteStream::ByteStream(tcp::socket&& socket, net::ssl::context& context)
    : layer_(std::make_unique<TlsLayer>(std::move(socket), context)) {
}
// Defaulted here and not in the header, where Layer is incomplete and unique_ptr could not delete
// it.
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

ByteStream::executor_type ByteStream::get_executor() const {
  // Also the fallback executor for handlers that bring none of their own.
  return layer_->tcp().get_executor();
}
beast::tcp_stream& ByteStream::tcp() {
  return layer_->tcp();
}
TlsStream* ByteStream::tls() {
  return layer_->tls();
}

void ByteStream::read_some(const ReadBuffers& buffers, IoCompletion done) {
  layer_->read_some(buffers, std::move(done));
}
void ByteStream::write_some(const WriteBuffers& buffers, IoCompletion done) {
  layer_->write_some(buffers, std::move(done));
}
void ByteStream::handshake(net::ssl::stream_base::handshake_type type, DoneCompletion done) {
  layer_->handshake(type, std::move(done));
}
void ByteStream::shutdown(DoneCompletion done) {
  layer_->shutdown(std::move(done));
}
void ByteStream::teardown_async(beast::role_type role, DoneCompletion done) {
  layer_->teardown_async(role, std::move(done));
}

// Beast finds this by argument-dependent lookup when it drops the connection under a websocket.
// The connection is being given up, so a close error changes nothing.
void beast_close_socket(ByteStream& stream) {
  error_code ignored;
  stream.tcp().socket().close(ignored);
}

void teardown(beast::role_type role, ByteStream& stream, error_code& ec) {
  // Blocks until done, unlike teardown_async; being a friend lets it reach layer_ directly.
  stream.layer_->teardown(role, ec);
}

}  // namespace qor::asio
