#pragma once
// A websocket server on 127.0.0.1 written straight on a blocking socket, for tests that need to
// see the transport itself: whether a send blocks because the client stopped reading, and
// whether pings are answered. It serves one connection: a writer (the test's thread) sends text
// frames and pings, a reader thread answers the client's pings and counts pongs and texts.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qor::agent::test_server {

class RawWebSocketServer {
 public:
  RawWebSocketServer();
  ~RawWebSocketServer();
  RawWebSocketServer(const RawWebSocketServer&) = delete;
  RawWebSocketServer& operator=(const RawWebSocketServer&) = delete;

  int port() const { return port_; }

  // Accepts one connection, answers its upgrade and starts reading; false when none came in time.
  bool accept();
  // One unmasked frame; blocks while the client reads nothing and the socket's buffers are full.
  // False once the connection is gone.
  bool send_text(std::string_view payload) { return send_frame(0x1, payload); }
  bool send_ping() { return send_frame(0x9, "ping"); }
  // Ends the connection at once (the blocked sender returns false).
  void drop();

  std::atomic<int> pongs{0};
  std::atomic<int> texts{0};  // from the client
  std::atomic<bool> closed_by_client{false};

 private:
  bool send_frame(unsigned opcode, std::string_view payload);
  // A pong waits for no text frame: whichever thread holds the socket next writes it between
  // frames.
  void answer_ping(std::string payload);
  void send_pending_pong();  // with write_mutex_ held
  void read_frames();
  bool read_exactly(char* out, std::size_t size);

  int listener_ = -1;
  int port_ = 0;
  int socket_ = -1;
  std::mutex write_mutex_;
  std::mutex pong_mutex_;
  std::optional<std::string> pending_pong_;
  std::thread reader_;
};

}  // namespace qor::agent::test_server
