// The transport to the tool: every call has a connection of its own, even against a server that
// would keep one open, and a call after a failed one goes through.
#include "agent/xml_rpc_client.hpp"

#include "support/ports.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::agent {
namespace {

// Runs the transport client against a small HTTP server on loopback that never closes a connection
// first, so any reuse of a connection would show in its count. An accept loop on one thread counts
// each connection and hands it to a thread of its own, which answers requests until the client
// hangs up. The tests compare that count with the number of calls made.
const std::string ANSWER =
    "<?xml version='1.0'?>\n<methodResponse><params><param><value><string>ok</string></value></param>"
    "</params></methodResponse>\n";

// An HTTP server on 127.0.0.1 that answers every request with ANSWER and keeps each connection
// open for more, counting the connections it accepted. Requests naming "refuse" get a 503.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    const auto listener = test::listen_on_loopback(16);
    listener_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The order matters: the shutdown wakes the blocked accept, and joining the acceptor means no
  // thread is added to the list while it is joined. The listener is closed only after that, so the
  // loop never uses a closed descriptor. Each connection thread ends only once its client has
  // closed, so an open client connection would block here.
  ~KeepAliveServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection.join();
  }

  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void accept_loop() {
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // Counted before the serving thread exists, so a call that has its answer is already in the
      // count.
      ++accepted_;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([fd] { serve(fd); });
    }
  }

  // Answers requests on one connection until the client closes it.
  static void serve(int fd) {
    std::string received;
    char buffer[4096];
    while (true) {
      // The buffer is checked before reading, since one read may bring part of a request or more
      // than one.
      const auto head_end = received.find("\r\n\r\n");
      const auto length_at = received.find("Content-Length: ");
      if (head_end != std::string::npos && length_at != std::string::npos) {
        // The 16 skips "Content-Length: " itself; stoul stops at the carriage return after the
        // digits.
        const std::size_t body = std::stoul(received.substr(length_at + 16));
        if (received.size() >= head_end + 4 + body) {
          const bool refuse = received.find("refuse") != std::string::npos;
          // Only this request is removed; bytes of a following one stay for the next round.
          received.erase(0, head_end + 4 + body);
          const std::string reply = refuse ? "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"
                                           : "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                                 std::to_string(ANSWER.size()) + "\r\n\r\n" + ANSWER;
          if (::write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
          continue;
        }
      }
      const auto got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

TEST(XmlRpcTransport, EveryCallOpensAConnectionOfItsOwnAndACallAfterAFailureGoesThrough) {
  KeepAliveServer server;
  {
    const XmlRpcClient client(server.port());
    EXPECT_EQ(client.call("first", {}), xmlrpc::Value("ok"));
    EXPECT_EQ(client.call("second", {}), xmlrpc::Value("ok"));
    EXPECT_THROW(client.call("refuse", {}), XmlRpcProtocolError);
    EXPECT_EQ(client.call("third", {}), xmlrpc::Value("ok"));
  }
  // Three answered calls and the refused one make four connections.
  EXPECT_EQ(server.accepted(), 4) << "a connection kept from an earlier call was used again";
}

TEST(XmlRpcTransport, CallsFromSeveralThreadsAtOnceEachGetTheirAnswer) {
  KeepAliveServer server;
  std::atomic<int> answered{0};
  {
    const XmlRpcClient client(server.port());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i)
          if (client.call("call", {}) == xmlrpc::Value("ok")) ++answered;
      });
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(answered, 40);
  // Four threads with ten calls each: 40 answers over 40 connections, though all share one client.
  EXPECT_EQ(server.accepted(), 40);
}

}  // namespace
}  // namespace qor::agent
