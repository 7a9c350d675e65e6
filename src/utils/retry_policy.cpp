/*
 * Decides whether a failed send is repeated, rethrowing the stored exception to learn its type;
 * only failures made while connecting qualify.
 */
#include "utils/retry_policy.hpp"

#include "utils/http_error.hpp"

#include <algorithm>
#include <cmath>

namespace qor::utils {

std::optional<Seconds> ConnectRetryPolicy::next_attempt(const AttemptResult& result) const {
  if (!result.error || result.attempt > retries_) return std::nullopt;
  try {
    std::rethrow_exception(result.error);
  } catch (const SslConnectionError&) {
    return std::nullopt;  // a refused certificate does not get better by trying again
  } catch (const ConnectionError& error) {
    if (!error.during_connect()) return std::nullopt;
  } catch (const TimeoutError& error) {
    if (!error.while_connecting()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  if (result.attempt == 1) return Seconds(0);
  // With the default factor and limit, failed attempts 2, 3 and 4 wait 0.5, 1 and 2 seconds;
  // attempt 10 would give 128 and is cut to 120.
  return Seconds(std::min(backoff_factor_ * std::pow(2.0, result.attempt - 2), backoff_max_));
}

}  // namespace qor::utils
