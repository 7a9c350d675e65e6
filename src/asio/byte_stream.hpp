#pragma once
// A TCP byte stream, plain or with TLS, chosen at run time. Beast's HTTP and websocket operations
// instantiated over it compile once; over each kind of stream they compiled twice, and over TLS
// at twice the cost again, each of them nesting in the TLS layer's own operations. Reads, writes,
// the handshake and the websocket's teardown reach the stream through one virtual call each, with
// the waiting operation's completion erased into one type: one small allocation per read or
// write, which links of a few messages a second never notice (bench/relay measures it).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace qor::asio {

namespace net = boost::asio;
using error_code = boost::system::error_code;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// The completion of one operation, whatever waits on it: the handler, moved out and called once,
// and the executor it is to run on.
template <class... Results>
class Completion {
 public:
  using executor_type = net::any_io_executor;

  template <class Handler>
  Completion(Handler&& handler, const executor_type& fallback)
      : executor_(net::get_associated_executor(handler, fallback)),
        call_(std::make_unique<Holder<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

  executor_type get_executor() const noexcept { return executor_; }

  // The handler's memory goes before it is called, as Asio's handlers expect.
  void operator()(Results... results) {
    auto call = std::move(call_);
    call->release_and_call(std::move(call), results...);
  }

 private:
  struct Call {
    virtual ~Call() = default;
    virtual void release_and_call(std::unique_ptr<Call> self, Results... results) = 0;
  };
  template <class Handler>
  struct Holder final : Call {
    explicit Holder(Handler&& handler) : handler(std::move(handler)) {}
    explicit Holder(const Handler& handler) : handler(handler) {}
    void release_and_call(std::unique_ptr<Call> self, Results... results) override {
      Handler moved = std::move(handler);
      self.reset();
      std::move(moved)(results...);
    }
    Handler handler;
  };

  executor_type executor_;
  std::unique_ptr<Call> call_;
};

using IoCompletion = Completion<error_code, std::size_t>;
using DoneCompletion = Completion<error_code>;

// The first few non-empty buffers of a sequence, held by value. A read or write may move fewer
// bytes than asked for, so the rest wait for the next call.
template <class Buffer>
struct FirstBuffers {
  static constexpr std::size_t MAX = 8;
  std::array<Buffer, MAX> items{};
  std::size_t count = 0;

  template <class Sequence>
  explicit FirstBuffers(const Sequence& sequence) {
    for (auto it = net::buffer_sequence_begin(sequence); it != net::buffer_sequence_end(sequence) && count < MAX;
         ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) items[count++] = buffer;
    }
  }
  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }
};

using ReadBuffers = FirstBuffers<net::mutable_buffer>;
using WriteBuffers = FirstBuffers<net::const_buffer>;

class ByteStream {
 public:
  using executor_type = net::any_io_executor;

  // A stream to connect; with a context, TLS is spoken over it after the handshake.
  explicit ByteStream(const executor_type& executor);
  ByteStream(const executor_type& executor, net::ssl::context& context);
  // An accepted connection.
  explicit ByteStream(net::ip::tcp::socket&& socket);
  ByteStream(net::ip::tcp::socket&& socket, net::ssl::context& context);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  executor_type get_executor() const;
  // The TCP connection under it all: connecting, time limits, shutting down and closing.
  boost::beast::tcp_stream& tcp();
  // The TLS layer, or null for a plain stream.
  TlsStream* tls();

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return net::async_initiate<ReadHandler, void(error_code, std::size_t)>(
        [this](auto&& ready, const ReadBuffers& first) {
          read_some(first, IoCompletion(std::move(ready), get_executor()));
        },
        handler, ReadBuffers(buffers));
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return net::async_initiate<WriteHandler, void(error_code, std::size_t)>(
        [this](auto&& ready, const WriteBuffers& first) {
          write_some(first, IoCompletion(std::move(ready), get_executor()));
        },
        handler, WriteBuffers(buffers));
  }

  // The TLS handshake in the given role; a plain stream completes at once, successfully.
  template <class Handler>
  auto async_handshake(net::ssl::stream_base::handshake_type type, Handler&& handler) {
    return net::async_initiate<Handler, void(error_code)>(
        [this](auto&& done, net::ssl::stream_base::handshake_type role) {
          handshake(role, DoneCompletion(std::move(done), get_executor()));
        },
        handler, type);
  }

  // The end of what this side sends: TLS's close notify, or a TCP shutdown of sending.
  template <class Handler>
  auto async_shutdown(Handler&& handler) {
    return net::async_initiate<Handler, void(error_code)>(
        [this](auto&& done) { shutdown(DoneCompletion(std::move(done), get_executor())); }, handler);
  }

  // The websocket stream's ways of ending the connection under it.
  friend void beast_close_socket(ByteStream& stream);
  friend void teardown(boost::beast::role_type role, ByteStream& stream, error_code& ec);
  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, ByteStream& stream, TeardownHandler&& handler) {
    stream.teardown_async(role, DoneCompletion(std::forward<TeardownHandler>(handler), stream.get_executor()));
  }

  class Layer;

 private:
  void read_some(const ReadBuffers& buffers, IoCompletion done);
  void write_some(const WriteBuffers& buffers, IoCompletion done);
  void handshake(net::ssl::stream_base::handshake_type type, DoneCompletion done);
  void shutdown(DoneCompletion done);
  void teardown_async(boost::beast::role_type role, DoneCompletion done);

  std::unique_ptr<Layer> layer_;
};

}  // namespace qor::asio
