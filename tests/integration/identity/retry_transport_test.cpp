// NoAuthClient's retry transport against the sandbox's 503 switch.
#include "iam/auth/client.hpp"
#include "running_sandbox.hpp"
#include "support/log_capture.hpp"
#include "utils/http_error.hpp"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

struct Waits {
  std::vector<double> seconds;
  iam::HttpArgs args() {
    return {.sleep = [this](utils::Seconds wait) { seconds.push_back(wait.count()); }};
  }
};

TEST(NoAuthClient, GetAnswered503TwiceIsSentThreeTimesWithGrowingWaits) {
  RunningSandbox sandbox;
  sandbox.add_fault({{"path", "/realms/qor"}, {"status", 503}, {"count", 2}});
  Waits waits;
  LogCapture log;
  iam::NoAuthClient client(sandbox.url(), {.http_args = waits.args()});
  EXPECT_TRUE(client.raise_on_unexpected_status());
  const auto response = client.get_http_client()->get("/realms/qor");

  EXPECT_EQ(response.status_code, 200);
  EXPECT_EQ(waits.seconds, (std::vector<double>{0.5, 1.0}));
  const auto sent = sandbox.requests("/realms/qor");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["status"], 503);
  EXPECT_EQ(sent[2]["status"], 200);
  EXPECT_TRUE(log.contains("RetryTransportDecorator._handle_request_with_retry attempt to access " + sandbox.url() +
                           "/realms/qor returned 503 on attempt no. 1 will retry."));
  EXPECT_TRUE(log.contains("RetryTransportDecorator._handle_request_with_retry sleeping for 0.5"));
  EXPECT_TRUE(log.contains("RetryTransportDecorator._handle_request_with_retry sleeping for 1.0"));
}

TEST(NoAuthClient, PostAnswered503IsSentOnce) {
  RunningSandbox sandbox;
  sandbox.add_fault({{"path", "/realms/qor"}, {"status", 503}, {"count", 3}});
  Waits waits;
  iam::NoAuthClient client(sandbox.url(), {.http_args = waits.args()});
  iam::RequestOptions form;
  form.data = {{"grant_type", "password"}};
  const auto response = client.get_http_client()->post(sandbox.token_url(), form);
  EXPECT_EQ(response.status_code, 503);
  EXPECT_TRUE(waits.seconds.empty());
  EXPECT_EQ(sandbox.token_requests().size(), 1u);
}

TEST(NoAuthClient, RedirectsAreNotFollowedAndRelativeUrlsUseTheBase) {
  RunningSandbox sandbox;
  sandbox.add_fault({{"path", "/moved"}, {"status", 302}, {"body", "elsewhere"}});
  iam::NoAuthClient client(sandbox.url() + "/", {.headers = {{"X-Client", "no-auth"}}});
  EXPECT_EQ(client.get_http_client()->get("/moved").status_code, 302);
  EXPECT_EQ(header_of(sandbox.requests("/moved").at(0), "X-Client"), "no-auth");
}

TEST(NoAuthClient, FailedConnectionsAreRetriedByTheTransport) {
  int port = 0;
  {
    RunningSandbox gone;
    port = gone.port();
  }
  Waits waits;
  iam::NoAuthClient client("http://127.0.0.1:" + std::to_string(port), {.http_args = waits.args()});
  EXPECT_THROW(client.get_http_client()->get("/realms/qor"), utils::ConnectionError);
  EXPECT_EQ(waits.seconds, (std::vector<double>{0, 0.5, 1, 2, 4, 8, 16, 32, 64, 120, 120, 120}));
}

}  // namespace
}  // namespace qor::test
