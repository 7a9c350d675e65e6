/*
 * Sends a request through the wrapped transport and sends it again while the answer has a listed
 * status and retries are left. Requests whose method is not listed go through once. When the
 * retries run out, the last response is returned as it is, so the caller must still look at the
 * status. An exception from the wrapped transport ends the loop at once. http_retry_transport
 * builds the usual stack, a libcurl transport inside the decorator.
 */
#include "iam/auth/retry_transport_decorator.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qor::iam {
namespace {

// Seconds as the log has always shown them: "0.5", "1.0", "64.0"; a cap given as a whole
// number shows as one ("120").
std::string seconds_text(double seconds, bool capped) {
  if (capped && seconds == std::floor(seconds)) return fmt::format("{}", static_cast<long long>(seconds));
  if (seconds == std::floor(seconds)) return fmt::format("{:.1f}", seconds);
  return fmt::format("{}", seconds);
}

}  // namespace

// POST and PATCH are absent, since repeating them could apply a change twice.
const std::vector<std::string> RetryTransportDecorator::DEFAULT_RETRYABLE_METHODS{"HEAD",   "GET",     "PUT",
                                                                                  "DELETE", "OPTIONS", "TRACE"};
const std::vector<int> RetryTransportDecorator::DEFAULT_STATUS_FORCE_LIST{408, 500, 502, 503, 504};

// A missing list takes the default, but an empty one is kept and turns repetition off. Negative
// retries become 0, one attempt; otherwise attempt == retries_ would never hold and the loop would
// not end on a forced status.
RetryTransportDecorator::RetryTransportDecorator(std::shared_ptr<HttpTransport> decorated, int retries,
                                                 double backoff_factor, double backoff_max,
                                                 std::optional<std::vector<std::string>> retryable_methods,
                                                 std::optional<std::vector<int>> status_force_list, SleepFunction sleep)
    : decorated_(std::move(decorated)),
      retries_(std::max(0, retries)),
      backoff_factor_(backoff_factor),
      backoff_max_(backoff_max),
      retryable_methods_(retryable_methods ? std::move(*retryable_methods) : DEFAULT_RETRYABLE_METHODS),
      status_force_list_(status_force_list ? std::move(*status_force_list) : DEFAULT_STATUS_FORCE_LIST),
      sleep_(sleep ? std::move(sleep) : utils::real_sleep) {
}

HttpResponse RetryTransportDecorator::handle_request(const HttpRequest& request) {
  const bool retryable =
      std::find(retryable_methods_.begin(), retryable_methods_.end(), request.method) != retryable_methods_.end();
  if (!retryable) return decorated_->handle_request(request);

  const auto logger = log::get();
  logger->debug("RetryTransportDecorator._handle_request_with_retry start");
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      // With a factor of 0.5 the waits are 0.5, 1, 2 and so on up to 64 before attempt index 8;
      // index 9 would give 128 and is cut to a backoff_max_ of 120.
      const double wanted = backoff_factor_ * std::pow(2.0, attempt - 1);
      const bool capped = wanted > backoff_max_;
      const double wait = capped ? backoff_max_ : wanted;
      logger->info("RetryTransportDecorator._handle_request_with_retry sleeping for {}", seconds_text(wait, capped));
      sleep_(Seconds(wait));
    }
    logger->debug("RetryTransportDecorator._handle_request_with_retry attempt no. {}", attempt + 1);
    HttpResponse response = decorated_->handle_request(request);
    const bool forced = std::find(status_force_list_.begin(), status_force_list_.end(), response.status_code) !=
                        status_force_list_.end();
    if (!forced) return response;
    // attempt counts from 0, so 12 retries allow 13 requests in all.
    if (attempt == retries_) {
      logger->warn("RetryTransportDecorator._handle_request_with_retry attempts have reached the retry limit of {}.",
                   retries_);
      return response;
    }
    logger->warn(
        "RetryTransportDecorator._handle_request_with_retry attempt to access {} returned {} on attempt no. {} will "
        "retry.",
        request.url, response.status_code, attempt + 1);
  }
}

void RetryTransportDecorator::close() {
  decorated_->close();
}

std::shared_ptr<RetryTransportDecorator> http_retry_transport(HttpRetryTransportOptions options) {
  // options.sleep is passed here unmoved because the decorator below needs it too. A given base
  // transport leaves verify and max_body_bytes unused.
  auto transport = options.base_transport ? std::move(options.base_transport)
                                          : std::make_shared<CurlTransport>(options.verify, options.retries,
                                                                            options.sleep, options.max_body_bytes);
  return std::make_shared<RetryTransportDecorator>(
      std::move(transport), options.retries, options.backoff_factor, RetryTransportDecorator::DEFAULT_BACKOFF_MAX,
      std::move(options.retryable_methods), std::move(options.status_force_list), std::move(options.sleep));
}

}  // namespace qor::iam
