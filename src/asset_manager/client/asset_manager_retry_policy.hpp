#pragma once
// The retry policy of the asset store's REST session: a request is sent again when the server
// answers 429, 502, 503 or 504, or when connecting or reading fails, at most `total` times, with
// waits of 0, then 2, 4, 8, 16 ... seconds (backoff factor 1); a 429 or 503 answer's Retry-After
// header decides the wait instead. When the retries are used up the last answer (or failure)
// goes to the caller, which turns it into the library's errors.

#include "utils/retry_policy.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qor::assets {

class AssetManagerRetryPolicy : public utils::RetryPolicy {
 public:
  static constexpr double BACKOFF_MAX = 120;

  explicit AssetManagerRetryPolicy(int total = 5, double backoff_factor = 1.0,
                                   std::set<int> status_forcelist = {429, 502, 503, 504},
                                   std::set<std::string> allowed_methods = {"GET", "POST", "PUT", "DELETE"});

  std::optional<utils::Seconds> next_attempt(const utils::AttemptResult& result) const override;

  // The wait after `attempt` consecutive failures: none after the first, then
  // backoff_factor x 2^(attempt - 1), at most BACKOFF_MAX.
  utils::Seconds backoff(int attempt) const;

  int total() const { return total_; }

 private:
  bool retries_failure(const utils::AttemptResult& result) const;

  int total_;
  double backoff_factor_;
  std::set<int> status_forcelist_;
  std::set<std::string> allowed_methods_;
};

// A Retry-After value: whole seconds, or an HTTP date (relative to now). None when it is neither;
// a date in the past gives 0.
std::optional<utils::Seconds> parse_retry_after(
    std::string_view value, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace qor::assets
