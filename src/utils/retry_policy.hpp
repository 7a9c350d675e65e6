#pragma once
// When an HTTP session sends a request again. A policy is asked after every send; it keeps no
// state of its own, so one policy serves every thread of a session.

#include "utils/http_message.hpp"

#include <exception>
#include <optional>

namespace qor::utils {

struct AttemptResult {
  const HttpRequest& request;
  int attempt;                   // 1 for the first send
  const HttpResponse* response;  // the reply, or null when the send failed
  std::exception_ptr error;      // the RequestError of a failed send
};

class RetryPolicy {
 public:
  virtual ~RetryPolicy() = default;
  // The wait before the next send, or none to hand the reply (or the error) to the caller.
  // A policy may also throw to give up with an error of its own (TooManyRetries).
  virtual std::optional<Seconds> next_attempt(const AttemptResult& result) const = 0;
};

// Sends again only when no connection could be made (refused, unreachable, name unknown,
// connect time-out), at most `retries` times, after waits of 0, then
// backoff_factor x 1, 2, 4, ... seconds, each at most backoff_max.
class ConnectRetryPolicy : public RetryPolicy {
 public:
  explicit ConnectRetryPolicy(int retries, double backoff_factor = 0.5, double backoff_max = 120.0)
      : retries_(retries), backoff_factor_(backoff_factor), backoff_max_(backoff_max) {}
  std::optional<Seconds> next_attempt(const AttemptResult& result) const override;

 private:
  int retries_;
  double backoff_factor_;
  double backoff_max_;
};

}  // namespace qor::utils
