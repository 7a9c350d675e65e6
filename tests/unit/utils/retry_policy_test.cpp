#include "utils/retry_policy.hpp"
#include "utils/http_error.hpp"

#include <gtest/gtest.h>

namespace qor::utils {
namespace {

std::optional<Seconds> after(const RetryPolicy& policy, int attempt, std::exception_ptr error,
                             const HttpResponse* response = nullptr) {
  const HttpRequest request;
  return policy.next_attempt(AttemptResult{request, attempt, response, std::move(error)});
}

TEST(ConnectRetryPolicy, RetriesFailedConnectionsWithGrowingWaits) {
  const ConnectRetryPolicy policy(12);
  const auto refused = std::make_exception_ptr(ConnectionError("refused", "http://h", true));
  std::vector<double> waits;
  for (int attempt = 1; attempt <= 13; ++attempt) {
    const auto wait = after(policy, attempt, refused);
    if (!wait) break;
    waits.push_back(wait->count());
  }
  EXPECT_EQ(waits, (std::vector<double>{0, 0.5, 1, 2, 4, 8, 16, 32, 64, 120, 120, 120}));
}

TEST(ConnectRetryPolicy, OtherOutcomesAreHandedBack) {
  const ConnectRetryPolicy policy(3);
  EXPECT_EQ(after(policy, 1, std::make_exception_ptr(TimeoutError("t", "u", true))), Seconds(0));
  EXPECT_FALSE(after(policy, 1, std::make_exception_ptr(TimeoutError("t", "u", false))));
  EXPECT_FALSE(after(policy, 1, std::make_exception_ptr(SslConnectionError("bad certificate", "u"))));
  EXPECT_FALSE(after(policy, 1, std::make_exception_ptr(ConnectionError("reset", "u", false))));
  const HttpResponse unavailable{503, "Service Unavailable", {}, "", "u"};
  EXPECT_FALSE(after(policy, 1, nullptr, &unavailable));
}

}  // namespace
}  // namespace qor::utils
