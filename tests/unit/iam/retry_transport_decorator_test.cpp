#include "iam/auth/retry_transport_decorator.hpp"
#include "scripted_transport.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

struct Fixture {
  std::shared_ptr<test::ScriptedTransport> transport = std::make_shared<test::ScriptedTransport>();
  std::vector<double> waits;
  RetryTransportDecorator decorator{
      transport, 12, 0.5, 120, std::nullopt, std::nullopt, [this](Seconds wait) { waits.push_back(wait.count()); }};

  HttpResponse send(const std::string& method) {
    HttpRequest request;
    request.method = method;
    request.url = "http://kc/realms/qor";
    return decorator.handle_request(request);
  }
};

TEST(RetryTransportDecorator, ThirteenUnavailableRepliesEndWithTheLimitWarning) {
  Fixture f;
  f.transport->script({test::reply(503, "last")});
  qor::test::LogCapture log;
  const auto response = f.send("GET");
  EXPECT_EQ(response.status_code, 503);
  EXPECT_EQ(f.transport->sent().size(), 13u);
  EXPECT_EQ(f.waits, (std::vector<double>{0.5, 1, 2, 4, 8, 16, 32, 64, 120, 120, 120, 120}));
  EXPECT_TRUE(
      log.contains("RetryTransportDecorator._handle_request_with_retry attempts have reached the retry limit of 12."));
  EXPECT_TRUE(log.contains("RetryTransportDecorator._handle_request_with_retry sleeping for 64.0"));
  EXPECT_TRUE(log.contains("RetryTransportDecorator._handle_request_with_retry sleeping for 120\n"));
  EXPECT_TRUE(log.contains(
      "RetryTransportDecorator._handle_request_with_retry attempt to access http://kc/realms/qor returned 503 on "
      "attempt no. 12 will retry."));
}

TEST(RetryTransportDecorator, OnlyForceListStatusesOfIdempotentMethodsAreRetried) {
  struct Case {
    std::string method;
    int status;
    std::size_t sends;
  };
  for (const auto& c :
       {Case{"GET", 404, 1}, Case{"GET", 429, 1}, Case{"POST", 503, 1}, Case{"PATCH", 500, 1}, Case{"PUT", 408, 2},
        Case{"DELETE", 502, 2}, Case{"HEAD", 504, 2}, Case{"OPTIONS", 500, 2}, Case{"TRACE", 503, 2}}) {
    Fixture f;
    f.transport->script({test::reply(c.status), test::reply(200)});
    const auto response = f.send(c.method);
    EXPECT_EQ(f.transport->sent().size(), c.sends) << c.method << " " << c.status;
    EXPECT_EQ(response.status_code, c.sends == 2 ? 200 : c.status);
  }
}

TEST(RetryTransportDecorator, ListsAndLimitsCanBeChosen) {
  auto transport = std::make_shared<test::ScriptedTransport>();
  transport->script({test::reply(429)});
  std::vector<double> waits;
  RetryTransportDecorator decorator(transport, 2, 1.0, 1.5, std::vector<std::string>{"POST"}, std::vector<int>{429},
                                    [&](Seconds wait) { waits.push_back(wait.count()); });
  HttpRequest request;
  request.method = "POST";
  EXPECT_EQ(decorator.handle_request(request).status_code, 429);
  EXPECT_EQ(waits, (std::vector<double>{1.0, 1.5}));
}

}  // namespace
}  // namespace qor::iam
