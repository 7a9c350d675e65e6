// The websocket's tunnel through an HTTP proxy, against proxies that misbehave: a loopback peer
// that reads the CONNECT request and answers as told. (The working tunnel runs against a real
// proxy in the session's integration tests.)
#include "agent/web_socket_connection.hpp"

#include "base/base64.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace qor::agent {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Accepts one connection on 127.0.0.1, reads the request head, writes `answer`, and then either
// closes the connection or (hold) keeps it until the client closes it.
class MisbehavingProxy {
 public:
  MisbehavingProxy(std::string answer, bool hold) : answer_(std::move(answer)), hold_(hold) {
    const auto listener = test::listen_on_loopback(1);
    listener_ = listener.fd;
    port_ = listener.port;
    server_ = std::thread([this] { serve(); });
  }
  ~MisbehavingProxy() {
    ::shutdown(listener_, SHUT_RDWR);  // ends an accept that nobody answered
    server_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request head as the proxy read it; waits for it.
  std::string request() { return request_.get_future().get(); }

 private:
  void serve() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) {
      request_.set_value({});
      return;
    }
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    request_.set_value(head);
    if (!answer_.empty()) (void)::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    if (hold_) {
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
    }
    ::close(client);
  }

  std::string answer_;
  bool hold_;
  int listener_ = -1;
  int port_ = 0;
  std::promise<std::string> request_;
  std::thread server_;
};

class FixedToken : public Authenticator {
 public:
  std::string access_token() override { return "token"; }
  std::shared_ptr<const utils::SslContext> verify_ssl() const override { return utils::create_ssl_context(); }
};

Json proxied_ident(const std::string& host, const std::string& protocol) {
  return Json{{"host", host}, {"protocol", protocol}, {"agentName", "Lab 7"}};
}

// Runs one connection to `host` with the proxy variable set; returns the log.
struct Attempt {
  std::string log;
  int opened = 0;
  int closed = 0;
};

Attempt attempt_through(const std::string& proxy_variable, const std::string& proxy_url, const std::string& host,
                        const std::string& protocol = "ws://", ConnectionLimits limits = {}) {
  test::EnvGuard environment;
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    environment.unset(name);
  environment.set(proxy_variable, proxy_url);
  test::LogCapture log;
  Attempt attempt;
  WebSocketConnection connection(
      proxied_ident(host, protocol), std::make_shared<FixedToken>(), [](const std::string&) {},
      [&] { ++attempt.opened; }, [&] { ++attempt.closed; }, limits);
  connection.run();
  attempt.log = log.text();
  return attempt;
}

TEST(WebSocketThroughAProxy, TheConnectRequestNamesTheServerAndCarriesTheDecodedCredentials) {
  MisbehavingProxy proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false);
  const std::string server = "127.0.0.1:" + std::to_string(test::free_port());
  const std::string with_credentials = "http://lab%20user:p%40ss%3Aword@" + proxy.url().substr(7);
  const Attempt attempt = attempt_through("http_proxy", with_credentials, server);
  const std::string head = proxy.request();
  EXPECT_TRUE(head.starts_with("CONNECT " + server + " HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nHost: " + server + "\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nProxy-Authorization: Basic " + base64::encode("lab user:p@ss:word") + "\r\n"),
            std::string::npos)
      << head;
  EXPECT_EQ(head.find("Authorization: Bearer"), std::string::npos) << head;  // the token is for the server only
  EXPECT_NE(attempt.log.find("Proxy " + proxy.url() + " refused the tunnel to " + server + ": 403 Forbidden"),
            std::string::npos)
      << attempt.log;
  EXPECT_EQ(attempt.log.find("p@ss"), std::string::npos) << attempt.log;
  EXPECT_EQ(attempt.opened, 0);
  EXPECT_EQ(attempt.closed, 1);
}

struct Misbehaviour {
  std::string name;
  std::string answer;
  std::string error;  // after "Proxy <url> "
};

TEST(WebSocketThroughAProxy, AProxyThatDoesNotOpenTheTunnelEndsTheAttemptWithAnErrorNamingIt) {
  const std::string server = "127.0.0.1:" + std::to_string(test::free_port());
  const std::vector<Misbehaviour> cases{
      {"closes at once", "", "did not open the tunnel to " + server + ": "},
      {"answers no HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "did not open the tunnel to " + server + ": "},
      {"cuts its answer", "HTTP/1.1 200 Connection established\r\nVia: x", "did not open the tunnel to " + server},
      {"answers 502", "HTTP/1.0 502 Bad Gateway\r\n\r\n", "refused the tunnel to " + server + ": 502 Bad Gateway"},
      {"sends data first", "HTTP/1.1 200 OK\r\n\r\nhello", "sent data into the tunnel to " + server},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MisbehavingProxy proxy(c.answer, false);
    const Attempt attempt = attempt_through("http_proxy", proxy.url(), server);
    EXPECT_NE(attempt.log.find("Proxy " + proxy.url() + " " + c.error), std::string::npos) << attempt.log;
    EXPECT_EQ(attempt.opened, 0);
    EXPECT_EQ(attempt.closed, 1);
  }
}

TEST(WebSocketThroughAProxy, TheOpenTimeLimitCoversAProxyThatNeverAnswers) {
  MisbehavingProxy proxy("", true);
  const std::string server = "127.0.0.1:" + std::to_string(test::free_port());
  const Attempt attempt = attempt_through("https_proxy", proxy.url(), server, "wss://", {.open_timeout = 300ms});
  EXPECT_TRUE(proxy.request().starts_with("CONNECT " + server + " "));
  EXPECT_NE(attempt.log.find("Proxy " + proxy.url() + " did not open the tunnel to " + server + ": "),
            std::string::npos)
      << attempt.log;
  EXPECT_EQ(attempt.closed, 1);
}

TEST(WebSocketThroughAProxy, CloseInterruptsTheWaitForTheProxy) {
  MisbehavingProxy proxy("", true);
  const std::string server = "127.0.0.1:" + std::to_string(test::free_port());
  test::EnvGuard environment;
  environment.unset("no_proxy").unset("NO_PROXY").set("http_proxy", proxy.url());
  test::LogCapture log;
  int closed = 0;
  WebSocketConnection connection(
      proxied_ident(server, "ws://"), std::make_shared<FixedToken>(), [](const std::string&) {}, [] {},
      [&] { ++closed; }, {.open_timeout = 600s});
  std::thread running([&] { connection.run(); });
  EXPECT_TRUE(proxy.request().starts_with("CONNECT " + server + " "));
  connection.close();
  running.join();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(log.text().find("did not open the tunnel"), std::string::npos) << log.text();  // a close is no error
}

TEST(WebSocketThroughAProxy, OnlyHttpProxiesCarryTheConnection) {
  const std::string server = "127.0.0.1:" + std::to_string(test::free_port());
  const Attempt socks = attempt_through("all_proxy", "socks5h://tester:s3cret@127.0.0.1:1080", server);
  EXPECT_NE(socks.log.find("The proxy socks5h://127.0.0.1:1080 cannot carry the server connection"), std::string::npos)
      << socks.log;
  const Attempt malformed = attempt_through("http_proxy", "http://tester:s3cret@127.0.0.1:0", server);
  EXPECT_NE(malformed.log.find("'http://tester:****@127.0.0.1:0' of http_proxy is not valid"), std::string::npos)
      << malformed.log;
  for (const auto* attempt : {&socks, &malformed}) {
    EXPECT_EQ(attempt->log.find("s3cret"), std::string::npos) << attempt->log;
    EXPECT_EQ(attempt->closed, 1);
  }
}

}  // namespace
}  // namespace qor::agent
