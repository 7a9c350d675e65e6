// relay_bench AGENT TVF_SIM COUNT
//
// Plays the server for one headless agent: a websocket endpoint on 127.0.0.1 that registers the
// agent and then sends COUNT "execute" commands one after the other, each waiting for its
// reply; the agent passes them to tvf-sim, which it launched itself. The same COUNT calls are
// then made directly over XML-RPC to that tvf-sim, interleaved in blocks so that both see the
// same machine. Prints "BENCH relay ours=... peer=... ratio=... overhead_ms_median=... limit=...
// of_limit=...%", the limit being the direct calls.
#include "agent/xml_rpc_client.hpp"
#include "base/json_text.hpp"
#include "base/process.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using qor::json::Json;

namespace {

constexpr const char* SCRIPT = "put \"hello from the relay benchmark\"";
// The two routes take turns in runs of at most this many calls, so a COUNT of 250 gives runs of
// 100, 100 and 50 on each side.
constexpr int BLOCK = 100;
// These calls go through both routes before the samples start, and their times are dropped, so
// first-call costs stay out of the medians and sums.
constexpr int WARM_UP = 50;

// Binding to port 0 makes the system pick an unused port. The acceptor closes on return, which
// leaves the number free for another process to bind.
int free_port() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Tries a real connection and drops it at once. The error_code overload turns a refused connection
// into false instead of an exception, so main can poll with it.
bool listening(int port) {
  net::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  return !ec;
}

// Takes a copy because sorting reorders it. An even count averages the two middle values: 3, 1,
// 10, 2 sorts to 1, 2, 3, 10 and gives 2.5. It needs at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

// The server's end of the agent's websocket. It only refers to the stream, which must outlive it,
// and keeps one buffer for all reads.
class Peer {
 public:
  explicit Peer(websocket::stream<tcp::socket>& ws) : ws_(ws) {}

  Json read() {
    // A websocket read appends to the buffer, so without this the previous message would be parsed
    // together with the new one.
    buffer_.clear();
    ws_.read(buffer_);
    return Json::parse(beast::buffers_to_string(buffer_.data()));
  }
  void write(const Json& message) {
    // JSON goes out as text messages; the setting applies to the write that follows.
    ws_.text(true);
    ws_.write(net::buffer(qor::json::compact(message)));
  }
  // One command and its reply; seconds.
  double execute(int ident) {
    // The clock starts before the command is serialized and stops after the reply is parsed, so a
    // sample holds the whole round trip.
    const auto start = Clock::now();
    write(Json{{"cmd", "execute"}, {"arg", SCRIPT}, {"tavDriveMsgIdent", ident}});
    // Messages with another ident, or with none, are read and passed over. A missing ident becomes
    // a null Json, which equals no number.
    while (true) {
      const Json reply = read();
      if (reply.value("tavDriveMsgIdent", Json()) == ident) {
        if (!reply.contains("msg")) throw std::runtime_error("unexpected reply: " + reply.dump());
        break;
      }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  websocket::stream<tcp::socket>& ws_;
  beast::flat_buffer buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: relay_bench AGENT TVF_SIM COUNT\n";
    return 2;
  }
  const std::string agent = argv[1];
  const std::string sim = argv[2];
  const int count = std::stoi(argv[3]);
  // The process id in the name keeps runs at the same time out of each other's folder.
  const auto home = std::filesystem::temp_directory_path() / ("relay_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  try {
    net::io_context io;
    // The endpoint listens before the agent is spawned, so an early connection waits in the queue
    // until accept() below takes it.
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const int ws_port = acceptor.local_endpoint().port();
    const int drive_port = free_port();

    auto environment = qor::process::current_environment();
    // The caller's own QOR_ settings must not reach the agent. They are erased before the bench
    // sets its own, and erase() returns the next valid iterator.
    for (auto it = environment.begin(); it != environment.end();)
      it = it->first.starts_with("QOR_") ? environment.erase(it) : std::next(it);
    environment["HOME"] = home.string();
    environment["AGENT_LOG_FILE"] = (home / "log.txt").string();
    environment["QOR_HOST_URL"] = "http://127.0.0.1:" + std::to_string(ws_port);
    environment["QOR_EXEC_ENV_ID"] = "bench";
    environment["QOR_EXEC_ENV_NAME"] = "bench";
    auto child = qor::process::ChildProcess::spawn(
        {.argv = {agent, "--headless", "--token", "bench-token", "-e", sim, "-p", std::to_string(drive_port),
                  "--no-tvfgui", "--suite-root-folder", home.string()},
         .environment = environment});
    // The agent's console log goes nowhere, but it must be read.
    std::thread drain([&child] {
      // Runs until read_line() yields nothing, which is what lets drain.join() return at the end.
      while (child->read_line()) {
      }
    });

    websocket::stream<tcp::socket> ws(acceptor.accept());
    ws.accept();
    Peer peer(ws);
    // The first message has to be the registration; anything else ends the run through the catch
    // below.
    const Json registration = peer.read();
    if (!registration.contains("register")) throw std::runtime_error("no registration: " + registration.dump());
    peer.write(Json{{"registered", true}, {"flags", Json::object()}});
    // Polls every 100 ms, 600 times at most, so about a minute for the tool's port to open.
    for (int i = 0; i < 600 && !listening(drive_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const qor::agent::XmlRpcClient direct(drive_port);
    // Times one call of the same script without the agent, as the counterpart of Peer::execute.
    const auto direct_call = [&] {
      const auto start = Clock::now();
      direct.call("execute", {qor::xmlrpc::Value(SCRIPT)});
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    int ident = 1;
    for (int i = 0; i < WARM_UP; ++i) {
      peer.execute(ident++);
      direct_call();
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    while (static_cast<int>(ours.size()) < count) {
      // The last block shrinks to what is left, so both vectors end with exactly COUNT samples.
      const int block = std::min(BLOCK, count - static_cast<int>(ours.size()));
      for (int i = 0; i < block; ++i) ours.push_back(peer.execute(ident++));
      for (int i = 0; i < block; ++i) theirs.push_back(direct_call());
    }

    peer.write(Json{{"error", "benchmark over"}});
    // The agent gets 90 seconds to exit after the closing message. If it has not, it is killed,
    // and the drain thread is joined only after that.
    const auto status = child->wait_for(std::chrono::seconds(90));
    if (!status) child->kill();
    drain.join();
    std::filesystem::remove_all(home);

    // This is a difference of medians, not a median of paired differences: 1.5 ms against 1.1 ms
    // gives 0.4 ms.
    const double overhead_ms = (median(ours) - median(theirs)) * 1000;
    std::printf("relay: %d commands, median %.3f ms through the agent, %.3f ms direct\n", count,
                median(ours) * 1000, median(theirs) * 1000);
    // The limit is the tool itself: the same calls made directly, without the relay.
    std::printf("BENCH relay ours=%.3f peer=%.3f ratio=%.3f overhead_ms_median=%.3f limit=%.3f of_limit=%.0f%%\n",
                sum(ours), sum(theirs), sum(ours) / sum(theirs), overhead_ms, sum(theirs), 100 * sum(theirs) / sum(ours));
    // An agent that had to be killed has no status, which does not equal 0, so that run fails too.
    return status == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "relay_bench: " << error.what() << "\n";
    std::filesystem::remove_all(home);
    return 1;
  }
}
