#include "agent/web_socket_connection.hpp"

#include "support/log_capture.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace qor::agent {
namespace {

using json::Json;

Json ident(const std::string& host, const std::string& protocol = "ws://") {
  Json record = Json::object();
  record["host"] = host;
  record["port"] = 5400;
  record["executionMode"] = "DESIGN";
  record["suiteRootFolder"] = "/suites";
  record["protocol"] = protocol;
  record["agentName"] = "Lab 7";
  return record;
}

class CountingAuthenticator : public Authenticator {
 public:
  explicit CountingAuthenticator(bool fail = false) : fail_(fail) {}
  std::string access_token() override {
    const int n = ++calls;
    if (fail_) throw std::runtime_error("token endpoint unreachable");
    return "token-" + std::to_string(n);
  }
  std::shared_ptr<const utils::SslContext> verify_ssl() const override { return utils::create_ssl_context(); }
  std::atomic<int> calls{0};

 private:
  bool fail_;
};

struct Events {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> messages{0};
};

std::unique_ptr<WebSocketConnection> connection_to(const Json& record, std::shared_ptr<Authenticator> authenticator,
                                                   Events& events) {
  return std::make_unique<WebSocketConnection>(
      record, std::move(authenticator), [&](const std::string&) { ++events.messages; }, [&] { ++events.opened; },
      [&] { ++events.closed; });
}

TEST(OutgoingText, IdentityKeysFollowTheMessageAndReplaceItsOwn) {
  Json message = Json::object();
  message["host"] = "mine";
  message["result"] = "caf\xC3\xA9";
  message["nested"] = Json{{"list", Json::array({1, Json::object(), Json::array()})}};
  const std::string expected =
      "{\n"
      "  \"host\":\"qor.example:8443\",\n"
      "  \"result\":\"caf\\u00e9\",\n"
      "  \"nested\":{\n"
      "    \"list\":[\n"
      "      1,\n"
      "      {},\n"
      "      []\n"
      "    ]\n"
      "  },\n"
      "  \"port\":5400,\n"
      "  \"executionMode\":\"DESIGN\",\n"
      "  \"suiteRootFolder\":\"/suites\",\n"
      "  \"protocol\":\"ws://\",\n"
      "  \"agentName\":\"Lab 7\"\n"
      "}";
  EXPECT_EQ(WebSocketConnection::outgoing_text(message, ident("qor.example:8443")), expected);
  EXPECT_EQ(message["host"], "mine");  // the caller's message is left alone
}

TEST(OutgoingText, TheRegistrationStartsWithRegister) {
  const std::string text = WebSocketConnection::outgoing_text(Json{{"register", true}}, ident("h"));
  EXPECT_EQ(text.rfind("{\n  \"register\":true,\n  \"host\":\"h\",\n  \"port\":5400,", 0), 0u) << text;
}

TEST(WebSocketConnection, TheUrlIsProtocolHostAndTheAgentPath) {
  Events events;
  auto authenticator = std::make_shared<CountingAuthenticator>();
  EXPECT_EQ(connection_to(ident("server:443", "wss://"), authenticator, events)->serverName, "wss://server:443/ttws");
  EXPECT_EQ(connection_to(ident("qor.example", "ws://"), authenticator, events)->serverName, "ws://qor.example/ttws");
  EXPECT_EQ(authenticator->calls, 0);  // constructing connects nothing
}

TEST(WebSocketConnection, EveryAttemptAsksForItsOwnTokenAndAFailedOneEndsOnceWithAnError) {
  test::LogCapture log;
  const std::string host = "127.0.0.1:" + std::to_string(test::free_port());
  auto authenticator = std::make_shared<CountingAuthenticator>();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Events events;
    auto connection = connection_to(ident(host), authenticator, events);
    EXPECT_EQ(connection->get_auth_header(), std::make_pair(std::string("Authorization"),
                                                            "Bearer token-" + std::to_string(2 * attempt - 1)));
    connection->run();  // nothing listens: the attempt fails
    EXPECT_EQ(authenticator->calls, 2 * attempt);
    EXPECT_EQ(events.closed, 1);
    EXPECT_EQ(events.opened, 0);
    EXPECT_THROW(connection->send(Json{{"a", 1}}), ConnectionClosedError);
    EXPECT_THROW(connection->run(), std::logic_error);
  }
  EXPECT_TRUE(log.contains("[INFO ] Unable to connect to ws://" + host + "/ttws: Connection refused")) << log.text();
  EXPECT_TRUE(log.contains("[INFO ] Websocket connection closed"));
}

TEST(WebSocketConnection, NoTokenMakesTheAttemptFailLikeARefusedConnection) {
  test::LogCapture log;
  Events events;
  auto authenticator = std::make_shared<CountingAuthenticator>(true);
  auto connection = connection_to(ident("127.0.0.1:1"), authenticator, events);
  connection->run();
  EXPECT_EQ(events.closed, 1);
  EXPECT_EQ(events.opened, 0);
  EXPECT_TRUE(log.contains("[INFO ] token endpoint unreachable")) << log.text();
}

TEST(WebSocketConnection, CloseBeforeRunEndsTheRunAtOnce) {
  test::LogCapture log;
  Events events;
  auto authenticator = std::make_shared<CountingAuthenticator>();
  auto connection = connection_to(ident("127.0.0.1:1"), authenticator, events);
  connection->close();
  connection->run();
  EXPECT_EQ(events.closed, 1);
  EXPECT_EQ(authenticator->calls, 0);
  EXPECT_TRUE(log.contains("[INFO ] WebSocketConnection.close() requested"));
}

TEST(WebSocketConnection, AnUnusableServerNameFailsTheAttempt) {
  for (const char* host : {"server:notaport", "", "[::1", "server:70000"}) {
    test::LogCapture log;
    Events events;
    auto connection = connection_to(ident(host), std::make_shared<CountingAuthenticator>(), events);
    connection->run();
    EXPECT_EQ(events.closed, 1) << host;
    EXPECT_EQ(events.opened, 0) << host;
  }
}

}  // namespace
}  // namespace qor::agent
