// Memory on the server connection stays bounded: the socket is not read while the session's
// queue is over its bounds, so a server sending faster than the session handles waits on its
// own socket; pings are still answered while a slow command runs; a message beyond the size
// limit ends the connection.
#include "agent/web_socket_connection.hpp"
#include "raw_web_socket_server.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qor::agent {
namespace {

using namespace std::chrono_literals;
using json::Json;
using test_server::RawWebSocketServer;

class PlainAuthenticator : public Authenticator {
 public:
  std::string access_token() override { return "token"; }
  std::shared_ptr<const utils::SslContext> verify_ssl() const override { return utils::create_ssl_context(); }
};

bool comes_true(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A connection to the raw server run on a thread of its own, whose message handler waits at a
// gate until the test opens it.
class SlowSession {
 public:
  SlowSession(int port, ConnectionLimits limits) {
    Json ident = Json::object();
    ident["host"] = "127.0.0.1:" + std::to_string(port);
    ident["protocol"] = "ws://";
    connection_ = std::make_unique<WebSocketConnection>(
        ident, std::make_shared<PlainAuthenticator>(),
        [this](const std::string& text) {
          gate_.wait();
          std::lock_guard lock(mutex_);
          received_.push_back(text);
        },
        [] {}, [this] { ++ended; }, limits);
    runner_ = std::thread([this] { connection_->run(); });
  }
  ~SlowSession() {
    open_gate();
    connection_->close();
    runner_.join();
  }

  void open_gate() {
    std::call_once(opened_, [this] { gate_open_.set_value(); });
  }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::atomic<int> ended{0};

 private:
  std::promise<void> gate_open_;
  std::shared_future<void> gate_ = gate_open_.get_future().share();
  std::once_flag opened_;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::unique_ptr<WebSocketConnection> connection_;
  std::thread runner_;
};

std::string numbered_message(int n, std::size_t size) {
  std::string text = std::to_string(n) + ":";
  text.resize(size, 'x');
  return text;
}

// The server sends numbered messages as fast as its socket takes them, on a thread of its own.
// A flood cut short (a failed check, or finish() running out of time) drops the connection first,
// so that a send blocked for good returns and the test fails instead of hanging.
class Flood {
 public:
  Flood(RawWebSocketServer& server, int count, std::size_t size) : server_(server), count_(count) {
    thread_ = std::thread([this, size] {
      for (int n = 0; n < count_ && server_.send_text(numbered_message(n, size)); ++n) ++sent;
    });
  }
  ~Flood() { end(true); }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // Whether every message went out within the limit; the flood is over either way.
  bool finish(std::chrono::milliseconds limit = 60s) {
    const bool all = comes_true([&] { return sent == count_; }, limit);
    end(!all);
    return all;
  }

  std::atomic<int> sent{0};

 private:
  void end(bool cut_short) {
    if (!thread_.joinable()) return;
    if (cut_short) server_.drop();
    thread_.join();
  }

  RawWebSocketServer& server_;
  const int count_;
  std::thread thread_;
};

// The server floods 1 MiB messages at a session stuck in its first one: once the queue is over
// a bound (of messages, or of bytes) the agent stops reading and the server's sends block, far
// short of the flood; the agent's own ping time-out does not end the paused connection. Once
// the session moves on, every message arrives, in order.
TEST(WebSocketBackPressure, AFloodingServerWaitsOnItsSocket) {
  constexpr int FLOOD = 64;
  constexpr std::size_t SIZE = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::size_t max_messages;
    std::size_t max_bytes;
  };
  for (const Case& c : {Case{"messages", 3, MAX_QUEUED_BYTES}, Case{"bytes", MAX_QUEUED_MESSAGES, 3 * SIZE}}) {
    test::LogCapture log;
    RawWebSocketServer server;
    ConnectionLimits limits;
    limits.ping_interval = 50ms;
    // Once reading goes on, the pong to the agent's next ping comes only after the megabytes that
    // the socket buffers hold ahead of it: on a loaded machine with ThreadSanitizer, reading them
    // has taken more than a second and a half.
    limits.pong_timeout = 5s;
    limits.max_queued_messages = c.max_messages;
    limits.max_queued_bytes = c.max_bytes;
    limits.close_timeout = 1s;  // a failed case ends soon
    SlowSession session(server.port(), limits);
    ASSERT_TRUE(server.accept()) << c.name;

    Flood flood(server, FLOOD, SIZE);
    // Stalled: no send has finished for a good while.
    int last = -1;
    ASSERT_TRUE(comes_true([&] {
      const int now = flood.sent;
      const bool still = now == last && now > 0;
      last = now;
      std::this_thread::sleep_for(400ms);
      return still && flood.sent == now;
    })) << c.name;
    EXPECT_LT(flood.sent.load(), FLOOD / 2) << c.name << ": the agent read on while its session was busy";
    std::this_thread::sleep_for(6s);  // ping periods and more than a pong's time limit with reading paused
    EXPECT_EQ(session.ended.load(), 0) << c.name << log.text();

    session.open_gate();
    ASSERT_TRUE(flood.finish()) << c.name << ": " << flood.sent.load() << " sent; reading did not go on"
                                << log.text();
    ASSERT_TRUE(comes_true([&] { return session.received().size() == FLOOD; }))
        << c.name << ": " << session.received().size() << " received" << log.text();
    const auto received = session.received();
    for (int n = 0; n < FLOOD; ++n) EXPECT_EQ(received[n].substr(0, received[n].find(':')), std::to_string(n));
    EXPECT_EQ(session.ended.load(), 0) << c.name;
    EXPECT_FALSE(log.contains("ping/pong timed out")) << c.name;
  }
}

// The socket is served apart from the session: while a command takes its time, the server's
// pings are answered.
TEST(WebSocketBackPressure, PingsAreAnsweredWhileTheSessionHandlesASlowCommand) {
  RawWebSocketServer server;
  SlowSession session(server.port(), ConnectionLimits{});
  ASSERT_TRUE(server.accept());
  ASSERT_TRUE(server.send_text(R"({"cmd": "execute", "arg": "wait a long time"})"));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(server.send_ping());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(comes_true([&] { return server.pongs >= 10; })) << server.pongs.load();
  EXPECT_TRUE(session.received().empty());  // still in the first message
  session.open_gate();
  EXPECT_TRUE(comes_true([&] { return session.received().size() == 1; }));
}

// Scripts and saved texts are far smaller than the limit; a message beyond it ends the
// connection (and the session then reconnects) instead of being held in memory.
TEST(WebSocketBackPressure, AMessageBeyondTheLimitEndsTheConnection) {
  test::LogCapture log;
  RawWebSocketServer server;
  SlowSession session(server.port(), ConnectionLimits{});
  session.open_gate();
  ASSERT_TRUE(server.accept());
  ASSERT_TRUE(server.send_text(numbered_message(1, 20 << 20)));
  ASSERT_TRUE(comes_true([&] { return session.received().size() == 1; }));
  server.send_text(numbered_message(2, (std::size_t{32} << 20) + 1));
  EXPECT_TRUE(comes_true([&] { return session.ended == 1; }));
  EXPECT_EQ(session.received().size(), 1u);
  EXPECT_TRUE(log.contains("The server sent a message beyond the size limit")) << log.text();
}

}  // namespace
}  // namespace qor::agent
