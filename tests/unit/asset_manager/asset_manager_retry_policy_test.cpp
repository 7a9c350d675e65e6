/*
 * Checks when a failed request is tried again and how long to wait first. The policy gets one
 * finished attempt, with its number and either a response or an error, and answers with a wait or
 * with nothing to give up. The tests feed it the same outcome under rising attempt numbers and
 * compare the waits collected. A readable Retry-After value replaces the computed back-off for
 * some statuses, but does not add attempts.
 */
#include "asset_manager/client/asset_manager_retry_policy.hpp"

#include "utils/http_error.hpp"

#include <gtest/gtest.h>

namespace qor::assets {
namespace retry_policy_test {

using utils::Seconds;

utils::HttpRequest request(std::string method = "GET") {
  utils::HttpRequest r;
  r.method = std::move(method);
  r.url = "http://127.0.0.1:1/x";
  return r;
}

// The caller must keep the returned response in a variable, because an attempt result holds only a
// pointer to it.
utils::HttpResponse answer(int status, std::optional<std::string> retry_after = std::nullopt) {
  utils::HttpResponse response;
  response.status_code = status;
  if (retry_after) response.headers.set("Retry-After", *retry_after);
  return response;
}

// The waits the policy asks for while every attempt ends the same way, until it gives up.
std::vector<double> waits(const AssetManagerRetryPolicy& policy, const utils::HttpRequest& r,
                          const std::function<utils::AttemptResult(const utils::HttpRequest&, int)>& attempt) {
  std::vector<double> out;
  // The bound ends the loop even if the policy never gives up; it lies well above the five retries
  // expected at most.
  for (int n = 1; n < 20; ++n) {
    const auto wait = policy.next_attempt(attempt(r, n));
    if (!wait) break;
    out.push_back(wait->count());
  }
  return out;
}

TEST(AssetManagerRetryPolicy, RetriedStatusesWaitZeroThenDoubling) {
  const AssetManagerRetryPolicy policy;
  // Attempt 1 is followed by a wait of 0, and attempt n after it by 2 to the power n-1: 2, 4, 8
  // and 16 seconds after attempts 2 to 5. Attempt 6 gets no wait, which ends the list.
  for (const int status : {429, 502, 503, 504}) {
    const auto response = answer(status);
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
      const auto r = request(method);
      EXPECT_EQ(waits(policy, r,
                      [&](const auto& req, int n) {
                        return utils::AttemptResult{req, n, &response, {}};
                      }),
                (std::vector<double>{0, 2, 4, 8, 16}))
          << status << " " << method;
    }
  }
}

TEST(AssetManagerRetryPolicy, OtherStatusesAndMethodsAreNotRetried) {
  const AssetManagerRetryPolicy policy;
  const auto r = request();
  for (const int status : {200, 201, 204, 400, 404, 409, 500, 501}) {
    const auto response = answer(status);
    EXPECT_FALSE(policy.next_attempt({r, 1, &response, {}})) << status;
  }
  // 503 is retried for the listed methods, so only the PATCH method can be the cause of the
  // refusal here.
  const auto unavailable = answer(503);
  const auto patch = request("PATCH");
  EXPECT_FALSE(policy.next_attempt({patch, 1, &unavailable, {}}));
}

TEST(AssetManagerRetryPolicy, RetryAfterDecidesFor429And503) {
  const AssetManagerRetryPolicy policy;
  const auto r = request();
  const auto too_many = answer(429, "7");
  // The back-off after a first attempt would be 0, so 7 can only come from the header.
  EXPECT_EQ(policy.next_attempt({r, 1, &too_many, {}})->count(), 7);
  const auto unavailable = answer(503, "0");
  // A header of 0 also wins, over the 4 seconds due after attempt 3.
  EXPECT_EQ(policy.next_attempt({r, 3, &unavailable, {}})->count(), 0);
  const auto bad_gateway = answer(502, "7");  // not honoured for 502
  EXPECT_EQ(policy.next_attempt({r, 2, &bad_gateway, {}})->count(), 2);
  const auto garbage = answer(503, "soon");  // unreadable: the back-off applies
  EXPECT_EQ(policy.next_attempt({r, 3, &garbage, {}})->count(), 4);
  const auto spent = answer(503, "1");
  EXPECT_FALSE(policy.next_attempt({r, 6, &spent, {}}));  // five retries used up
}

TEST(AssetManagerRetryPolicy, ConnectAndReadFailures) {
  const AssetManagerRetryPolicy policy;
  const auto failing = [](std::exception_ptr error) {
    // The error is captured by value, so the returned function stays usable after failing has
    // ended. The null response marks an attempt that got no answer.
    return [error](const utils::HttpRequest& req, int n) { return utils::AttemptResult{req, n, nullptr, error}; };
  };
  // The last argument tells a failure while connecting (true) from one on an open connection
  // (false).
  const auto refused = std::make_exception_ptr(utils::ConnectionError("refused", "u", true));
  const auto reset = std::make_exception_ptr(utils::ConnectionError("reset", "u", false));
  const auto connect_timeout = std::make_exception_ptr(utils::TimeoutError("connect", "u", true));
  const auto read_timeout = std::make_exception_ptr(utils::TimeoutError("read", "u", false));
  const std::vector<double> all{0, 2, 4, 8, 16};
  for (const auto& error : {refused, reset, connect_timeout, read_timeout}) {
    EXPECT_EQ(waits(policy, request("POST"), failing(error)), all);
  }
  // Nothing was sent when connecting failed, so any method may try again; a broken read only
  // for the listed methods.
  EXPECT_EQ(waits(policy, request("PATCH"), failing(refused)), all);
  EXPECT_TRUE(waits(policy, request("PATCH"), failing(reset)).empty());
  // GET is a retried method, so the empty lists below come from the kind of error alone.
  EXPECT_TRUE(
      waits(policy, request(), failing(std::make_exception_ptr(utils::SslConnectionError("cert", "u")))).empty());
  EXPECT_TRUE(waits(policy, request(), failing(std::make_exception_ptr(utils::RequestError("other", "u")))).empty());
}

TEST(AssetManagerRetryPolicy, TotalComesFromTheConfiguration) {
  // A total of 2 allows waits after attempts 1 and 2, giving 0 and 2; attempt 3 is refused. With a
  // total of 0 even the first attempt is final.
  const AssetManagerRetryPolicy policy(2);
  const auto response = answer(503);
  EXPECT_EQ(waits(policy, request(),
                  [&](const auto& req, int n) {
                    return utils::AttemptResult{req, n, &response, {}};
                  }),
            (std::vector<double>{0, 2}));
  EXPECT_EQ(AssetManagerRetryPolicy(0).next_attempt({request(), 1, &response, {}}), std::nullopt);
}

TEST(ParseRetryAfter, SecondsAndDates) {
  // A fixed current time makes the date cases exact: 08:50:07 is 30 seconds after 08:49:37 in each
  // of the three date forms that HTTP knows.
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(parse_retry_after("120", now)->count(), 120);
  EXPECT_EQ(parse_retry_after(" 3 ", now)->count(), 3);
  EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:50:07 GMT", now)->count(), 30);
  EXPECT_EQ(parse_retry_after("Sunday, 06-Nov-94 08:50:07 GMT", now)->count(), 30);
  EXPECT_EQ(parse_retry_after("Sun Nov  6 08:50:07 1994", now)->count(), 30);
  EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:00:00 GMT", now)->count(), 0);  // in the past
  // A negative number is refused outright, whereas a past date above counts as no wait.
  EXPECT_FALSE(parse_retry_after("-5", now));
  EXPECT_FALSE(parse_retry_after("", now));
  EXPECT_FALSE(parse_retry_after("later", now));
}

}  // namespace retry_policy_test
}  // namespace qor::assets
