#pragma once
// Repeats idempotent requests that were answered with a transient error status, waiting
// backoff_factor x 2^(attempt - 1) seconds (at most backoff_max) before each repetition.
// Transport failures are not its business: they reach the caller at once.

#include "iam/auth/http_transport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qor::iam {

class RetryTransportDecorator : public HttpTransport {
 public:
  static constexpr double DEFAULT_BACKOFF_MAX = 120;
  static const std::vector<std::string> DEFAULT_RETRYABLE_METHODS;
  static const std::vector<int> DEFAULT_STATUS_FORCE_LIST;

  explicit RetryTransportDecorator(std::shared_ptr<HttpTransport> decorated, int retries = 12,
                                   double backoff_factor = 0.5, double backoff_max = DEFAULT_BACKOFF_MAX,
                                   std::optional<std::vector<std::string>> retryable_methods = std::nullopt,
                                   std::optional<std::vector<int>> status_force_list = std::nullopt,
                                   SleepFunction sleep = utils::real_sleep);

  HttpResponse handle_request(const HttpRequest& request) override;
  void close() override;

  int retries() const { return retries_; }
  double backoff_factor() const { return backoff_factor_; }
  double backoff_max() const { return backoff_max_; }
  const std::vector<std::string>& retryable_methods() const { return retryable_methods_; }
  const std::vector<int>& status_force_list() const { return status_force_list_; }

 private:
  std::shared_ptr<HttpTransport> decorated_;
  int retries_;
  double backoff_factor_;
  double backoff_max_;
  std::vector<std::string> retryable_methods_;
  std::vector<int> status_force_list_;
  SleepFunction sleep_;
};

struct HttpRetryTransportOptions {
  int retries = 12;  // connection retries of the transport and status retries of the decorator
  double backoff_factor = 0.5;
  std::optional<std::vector<std::string>> retryable_methods = std::nullopt;
  std::optional<std::vector<int>> status_force_list = std::nullopt;
  utils::TlsVerification verify = true;
  SleepFunction sleep = utils::real_sleep;                     // every wait of the stack (tests record them)
  std::shared_ptr<HttpTransport> base_transport = nullptr;     // instead of a new libcurl transport
  std::size_t max_body_bytes = utils::DEFAULT_MAX_BODY_BYTES;  // of the new libcurl transport
};

// A retry decorator over a new libcurl transport (or the given base transport).
std::shared_ptr<RetryTransportDecorator> http_retry_transport(HttpRetryTransportOptions options = {});

}  // namespace qor::iam
