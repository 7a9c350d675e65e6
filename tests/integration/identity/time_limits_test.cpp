// Every request ends: an answer that trickles in (alive, yet never done) meets the request's
// total time limit, the session's for requests that name none, and the identity transport's for
// the identity client's requests; and a thread's requests end at once when the stop of its
// RequestStopScope is requested, whatever they are waiting for.
#include "base/exception_chain.hpp"
#include "iam/auth/http_transport.hpp"
#include "iam/auth/token_manager.hpp"
#include "running_sandbox.hpp"
#include "utils/http_error.hpp"
#include "utils/http_session.hpp"
#include "utils/request_stop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using utils::HttpRequest;
using utils::Seconds;

// An answer of some 400 bytes at a byte each 100 ms: about 40 seconds, far beyond the limits
// below, short enough that a limit that does not hold fails the test rather than hangs it.
json::Json trickling_answer(const std::string& path) {
  return {{"path", path}, {"status", 200}, {"body", std::string(300, 'x')}, {"trickle_ms", 100}};
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1500 && !condition(); ++i) std::this_thread::sleep_for(20ms);
  return condition();
}

// The failure a request ended with; none when it ended with an answer.
template <class Send>
std::exception_ptr what_ended(Send&& send) {
  try {
    send();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(TimeLimits, AnAnswerThatTricklesInEndsAtTheLimitAsATimeoutAfterConnecting) {
  RunningSandbox sandbox;
  utils::SessionOptions with_limit;
  with_limit.timeout = Seconds(1);
  utils::SessionOptions with_long_limit;
  with_long_limit.timeout = Seconds(600);
  const auto plain = utils::create_requests_session();
  const auto limited = utils::create_requests_session(true, std::nullopt, with_limit);
  const auto patient = utils::create_requests_session(true, std::nullopt, with_long_limit);
  iam::CurlTransport identity(true, 0, utils::real_sleep, iam::MAX_IDENTITY_ANSWER_BYTES, Seconds(1));
  const struct {
    const char* name;
    std::optional<Seconds> request_limit;
    std::function<utils::HttpResponse(const HttpRequest&)> send;
  } cases[] = {
      {"the request's limit", Seconds(1), [&](const HttpRequest& r) { return plain->send(r); }},
      {"the session's limit", std::nullopt, [&](const HttpRequest& r) { return limited->send(r); }},
      {"the request's limit before the session's", Seconds(1), [&](const HttpRequest& r) { return patient->send(r); }},
      {"the identity transport's limit", std::nullopt, [&](const HttpRequest& r) { return identity.handle_request(r); }},
  };
  for (const auto& c : cases) {
    sandbox.add_fault(trickling_answer("/trickle"));
    HttpRequest request;
    request.url = sandbox.url() + "/trickle";
    request.timeout = c.request_limit;
    const auto failure = what_ended([&] { c.send(request); });
    if (!failure) {
      ADD_FAILURE() << c.name << ": the whole answer came in";
      continue;
    }
    try {
      std::rethrow_exception(failure);
    } catch (const utils::TimeoutError& error) {
      EXPECT_FALSE(error.while_connecting()) << c.name << ": " << error.what();
      EXPECT_EQ(error.url(), request.url) << c.name;
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.name << ": " << error.what();
    }
  }
}

// The token manager's requests go through the identity transport: a token endpoint that
// trickles fails the token request instead of holding it.
TEST(TimeLimits, ATokenRequestEndsAtTheIdentityTransportsLimit) {
  RunningSandbox sandbox;
  sandbox.add_fault({{"path", "/realms/" + REALM + "/protocol/openid-connect/token"}, {"trickle_ms", 30}});
  auto config = iam::AuthConfig::from_token_url(sandbox.token_url());
  const auto realm = config.KEYCLOAK_REALM;
  const auto tokens = iam::TokenManager::client_credentials_grant(
      CLIENT_ID, CLIENT_SECRET,
      {.config = std::move(config),
       .realm = realm,
       .http_args = {.base_transport = std::make_shared<iam::CurlTransport>(
                         true, 0, utils::real_sleep, iam::MAX_IDENTITY_ANSWER_BYTES, Seconds(1))}});
  try {
    tokens->access_token();
    FAIL() << "a token came in";
  } catch (const std::exception&) {
    const auto chain = exception_chain(std::current_exception());
    EXPECT_NE(find_in_chain<utils::TimeoutError>(chain), nullptr) << describe_exception_chain(std::current_exception());
  }
}

// A thread that runs requests in a scope whose stop comes from another thread; each request's
// failure is handed back.
class StoppableRequests {
 public:
  explicit StoppableRequests(std::function<void()> requests) {
    runner_ = std::thread([this, requests = std::move(requests)] {
      const utils::RequestStopScope scope(stop_.get_token());
      requests();
    });
  }
  ~StoppableRequests() { join(); }
  void stop() { stop_.request_stop(); }
  void join() {
    if (runner_.joinable()) runner_.join();
  }

 private:
  std::stop_source stop_;
  std::thread runner_;
};

template <class Error>
bool is(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const Error&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST(RequestStop, EndsTheRequestUnderWayAndSendsNoMore) {
  RunningSandbox sandbox;
  sandbox.add_fault(trickling_answer("/trickle"));
  const auto session = utils::create_requests_session();
  std::exception_ptr first;
  std::exception_ptr second;
  StoppableRequests requests([&] {
    HttpRequest request;
    request.url = sandbox.url() + "/trickle";
    request.timeout = Seconds(20);  // if the stop goes unheard: a time-out instead
    first = what_ended([&] { session->send(request); });
    second = what_ended([&] { session->get(sandbox.url() + "/after"); });
  });
  ASSERT_TRUE(eventually([&] { return sandbox.requests("/trickle").size() == 1; }));
  requests.stop();
  requests.join();
  EXPECT_TRUE(is<utils::RequestCancelled>(first));
  EXPECT_TRUE(is<utils::RequestCancelled>(second));
  EXPECT_TRUE(sandbox.requests("/after").empty());
}

// A retry policy's wait (the asset store's may be long) ends as soon as the stop comes, and no
// attempt follows it.
TEST(RequestStop, EndsARetryWaitAndSendsNoMore) {
  struct LongWaits : utils::RetryPolicy {
    std::optional<Seconds> next_attempt(const utils::AttemptResult& result) const override {
      if (!result.response || result.response->status_code != 503) return std::nullopt;
      return Seconds(120);
    }
  };
  RunningSandbox sandbox;
  sandbox.add_fault({{"path", "/busy"}, {"status", 503}, {"count", -1}});
  utils::SessionOptions options;
  options.max_retries = std::make_shared<LongWaits>();
  const auto session = utils::create_requests_session(true, std::nullopt, options);
  std::promise<std::exception_ptr> ended;
  auto failure = ended.get_future();
  StoppableRequests requests([&] { ended.set_value(what_ended([&] { session->get(sandbox.url() + "/busy"); })); });
  ASSERT_TRUE(eventually([&] { return sandbox.requests("/busy").size() == 1; }));
  requests.stop();
  // Far less than the wait: the thread would otherwise sleep through it.
  ASSERT_EQ(failure.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(is<utils::RequestCancelled>(failure.get()));
  EXPECT_EQ(sandbox.requests("/busy").size(), 1u);
}

}  // namespace
}  // namespace qor::test
