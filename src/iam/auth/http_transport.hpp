#pragma once
// The transports below the identity library's HTTP clients: one interface, the libcurl
// transport that retries failed connection attempts, and (retry_transport_decorator.hpp) the
// decorator that repeats requests answered with transient error statuses.

#include "utils/http_session.hpp"
#include "utils/ssl_context.hpp"

#include <cstddef>
#include <memory>

namespace qor::iam {

using utils::HttpRequest;
using utils::HttpResponse;
using utils::Seconds;
using utils::SleepFunction;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // The reply, whatever its status; transport failures throw utils::RequestError subclasses.
  virtual HttpResponse handle_request(const HttpRequest& request) = 0;
  virtual void close() {}
};

// The most bytes an answer of the identity service may hold once decoded: tokens, key sets,
// user info and access lists are a few kilobytes. The unauthenticated clients, which talk to
// it, keep no more; other clients keep what any REST answer may hold.
inline constexpr std::size_t MAX_IDENTITY_ANSWER_BYTES = std::size_t{1} << 20;

// Seconds: the environment variable "HTTP_TIMEOUT" as the library found it, else 20.
double default_http_timeout();

// Sends through its own libcurl session, keeping at most max_body_bytes of a body (more throws
// utils::ResponseTooLarge). A connection attempt that fails (refused, unreachable, unknown
// name, connect time-out) is made again up to `retries` times; TLS failures and failures after
// connecting reach the caller at once. A request that names no time limit gets time_limit, so
// that none waits for ever on a service that has stopped answering.
class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(const utils::TlsVerification& verify = true, int retries = 0,
                         SleepFunction sleep = utils::real_sleep,
                         std::size_t max_body_bytes = utils::DEFAULT_MAX_BODY_BYTES,
                         Seconds time_limit = Seconds(default_http_timeout()));
  HttpResponse handle_request(const HttpRequest& request) override;
  void close() override;

 private:
  std::unique_ptr<utils::HttpSession> session_;
};

}  // namespace qor::iam
