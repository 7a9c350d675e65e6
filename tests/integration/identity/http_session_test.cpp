// The libcurl session against the sandbox: what goes out, time limits, retries through the
// policy hook, many threads on one session.
#include "utils/http_session.hpp"
#include "running_sandbox.hpp"
#include "support/temp_dir.hpp"
#include "utils/http_error.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace qor::test {
namespace {

using utils::HttpRequest;
using utils::Seconds;

TEST(HttpSession, SendsDefaultAndRequestHeadersAndTheBodyAsGiven) {
  RunningSandbox sandbox;
  utils::SessionOptions options;
  options.default_headers.set("X-Agent", "design").set("X-Both", "default");
  const auto session = utils::create_requests_session(true, std::nullopt, options);
  HttpRequest request;
  request.method = "PUT";
  request.url = sandbox.url() + "/echo/put";
  request.headers.set("X-Both", "request").set("Content-Type", "application/json");
  request.body = R"({"a":1})";
  EXPECT_EQ(session->send(request).status_code, 404);

  const auto logged = sandbox.requests("/echo/put").at(0);
  EXPECT_EQ(logged["method"], "PUT");
  EXPECT_EQ(logged["body"], R"({"a":1})");
  EXPECT_EQ(header_of(logged, "X-Agent"), "design");
  EXPECT_EQ(header_of(logged, "X-Both"), "request");
  EXPECT_EQ(header_of(logged, "Content-Type"), "application/json");
  EXPECT_EQ(header_of(logged, "Expect"), "");
}

TEST(HttpSession, ARawPostCarriesNoContentTypeOfItsOwn) {
  RunningSandbox sandbox;
  const auto session = utils::create_requests_session();
  session->post(sandbox.url() + "/echo/post", "a=b");
  EXPECT_EQ(header_of(sandbox.requests("/echo/post").at(0), "Content-Type"), "");
}

TEST(HttpSession, MultipartFormCarriesFieldsAndFilesInOrder) {
  RunningSandbox sandbox;
  TempDir dir;
  const auto archive = dir.write("suite.tar.gz", std::string("\x1f\x8b binary \0 bytes", 17));
  HttpRequest request;
  request.method = "POST";
  request.url = sandbox.url() + "/echo/upload";
  request.form = {utils::FormPart::field("asset_name", "My Suite"), utils::FormPart::field("dependencies", "a"),
                  utils::FormPart::field("dependencies", "b"),
                  utils::FormPart::file_from_path("asset_files_tar", archive),
                  utils::FormPart::file_from_bytes("changes", "changes.json", R"({"added":[]})")};
  utils::create_requests_session()->send(request);

  const auto logged = sandbox.requests("/echo/upload").at(0);
  EXPECT_EQ(header_of(logged, "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  const std::string body = logged["body"];
  const auto at = [&](const std::string& text) { return body.find(text); };
  ASSERT_NE(at("name=\"asset_name\"\r\n\r\nMy Suite"), std::string::npos) << body;
  EXPECT_LT(at("name=\"asset_name\""), at("name=\"dependencies\"\r\n\r\na"));
  EXPECT_LT(at("name=\"dependencies\"\r\n\r\na"), at("name=\"dependencies\"\r\n\r\nb"));
  EXPECT_LT(at("name=\"dependencies\"\r\n\r\nb"), at("name=\"asset_files_tar\"; filename=\"suite.tar.gz\""));
  EXPECT_NE(at("binary"), std::string::npos);
  EXPECT_NE(at("name=\"changes\"; filename=\"changes.json\""), std::string::npos);
  EXPECT_NE(at(R"({"added":[]})"), std::string::npos);
}

TEST(HttpSession, SilenceLongerThanTheTimeLimitIsATimeout) {
  RunningSandbox sandbox;
  sandbox.add_fault({{"path", "/slow"}, {"status", 200}, {"delay_ms", 3000}});
  HttpRequest request;
  request.url = sandbox.url() + "/slow";
  request.timeout = Seconds(1);
  try {
    utils::create_requests_session()->send(request);
    FAIL() << "no time-out";
  } catch (const utils::TimeoutError& error) {
    EXPECT_FALSE(error.while_connecting());
    EXPECT_EQ(error.url(), request.url);
  }
}

TEST(HttpSession, RefusedConnectionIsAConnectionErrorBeforeConnecting) {
  int port = 0;
  {
    RunningSandbox gone;
    port = gone.port();
  }
  try {
    utils::create_requests_session()->get("http://127.0.0.1:" + std::to_string(port) + "/ai/auth");
    FAIL();
  } catch (const utils::ConnectionError& error) {
    EXPECT_TRUE(error.during_connect());
  }
}

// A policy in the shape of the asset store's: retry 503 on every method, waits 1, 2, 4 ...
class StatusRetry : public utils::RetryPolicy {
 public:
  std::optional<Seconds> next_attempt(const utils::AttemptResult& result) const override {
    if (!result.response || result.response->status_code != 503 || result.attempt > 3) return std::nullopt;
    return Seconds(1 << (result.attempt - 1));
  }
};

TEST(HttpSession, RetryPolicyDecidesEachRepetitionAndItsWait) {
  RunningSandbox sandbox;
  sandbox.add_fault({{"path", "/flaky"}, {"status", 503}, {"count", 2}});
  std::vector<double> waits;
  utils::SessionOptions options;
  options.max_retries = std::make_shared<StatusRetry>();
  options.sleep = [&](Seconds wait) { waits.push_back(wait.count()); };
  const auto session = utils::create_requests_session(true, std::nullopt, options);
  HttpRequest request;
  request.method = "POST";
  request.url = sandbox.url() + "/flaky";
  request.form = {utils::FormPart::field("field", "value")};
  EXPECT_EQ(session->send(request).status_code, 404);  // the sandbox has no such route: the third reply
  EXPECT_EQ(waits, (std::vector<double>{1, 2}));
  const auto logged = sandbox.requests("/flaky");
  ASSERT_EQ(logged.size(), 3u);
  for (const auto& entry : logged) EXPECT_NE(entry["body"].get<std::string>().find("value"), std::string::npos);
}

TEST(HttpSession, ThreadsShareOneSession) {
  RunningSandbox sandbox;
  const auto session = utils::create_requests_session();
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (session->get(sandbox.url() + "/threads/" + std::to_string(t)).status_code == 404) ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 80);
  EXPECT_EQ(sandbox.requests("/threads/").size(), 80u);
}

TEST(HttpSession, BlockingPoolHoldsFurtherRequestsToTheHostUntilOneEnds) {
  RunningSandbox sandbox;
  utils::SessionOptions options;
  options.pool_maxsize = 1;
  options.pool_block = true;
  const auto session = utils::create_requests_session(true, std::nullopt, options);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_started;
  std::thread first([&] {
    HttpRequest request;
    request.url = sandbox.url() + "/first";
    request.body_sink = [&, started = false](std::string_view) mutable {
      if (!started) first_started.set_value();
      started = true;
      released.wait();  // keeps the one connection busy
    };
    session->send(request);
  });
  first_started.get_future().wait();
  std::thread second([&] { session->get(sandbox.url() + "/second"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(sandbox.requests("/second").empty());  // still waiting for the slot
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(sandbox.requests("/second").size(), 1u);
}

TEST(HttpSession, BodySinkReceivesTheBodyInsteadOfTheResponse) {
  RunningSandbox sandbox({"--space", "11111111-2222-4333-8444-555555555555:Only"});
  HttpRequest request;
  request.url = sandbox.url() + "/spaces/api/v1/spaces";
  std::string received;
  request.body_sink = [&](std::string_view chunk) { received += chunk; };
  const auto response = utils::create_requests_session()->send(request);
  EXPECT_EQ(response.status_code, 401);
  EXPECT_TRUE(response.body.empty());
  EXPECT_NE(received.find("No token provided"), std::string::npos);

  request.body_sink = [](std::string_view) { throw std::runtime_error("disk full"); };
  EXPECT_THROW(utils::create_requests_session()->send(request), std::runtime_error);
}

}  // namespace
}  // namespace qor::test
