/*
 * Sends requests through a session that exists from construction until close; a request after that
 * throws instead of reopening it.
 */
#include "iam/auth/http_transport.hpp"

#include "utils/http_error.hpp"

#include <cstdlib>

namespace qor::iam {
namespace {

double read_http_timeout() {
  if (const char* text = std::getenv("HTTP_TIMEOUT")) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // The whole text must be a positive number: "30" gives 30, while "30s", "0" and an empty text
    // fall through to 20.
    if (end != text && *end == '\0' && seconds > 0) return seconds;
  }
  return 20;
}

}  // namespace

double default_http_timeout() {
  // Read once, on the first call; later changes to the variable have no effect.
  static const double seconds = read_http_timeout();
  return seconds;
}

CurlTransport::CurlTransport(const utils::TlsVerification& verify, int retries, SleepFunction sleep,
                             std::size_t max_body_bytes, Seconds time_limit) {
  utils::SessionOptions options;
  options.max_body_bytes = max_body_bytes;
  options.timeout = time_limit;
  // With zero retries, the session's own default policy stays in place.
  if (retries > 0) options.max_retries = std::make_shared<utils::ConnectRetryPolicy>(retries);
  if (sleep) options.sleep = std::move(sleep);
  session_ = std::make_unique<utils::HttpSession>(utils::to_ssl_context(verify), std::move(options));
}

HttpResponse CurlTransport::handle_request(const HttpRequest& request) {
  if (!session_) throw utils::RequestError("The transport is closed", request.url);
  return session_->send(request);
}

void CurlTransport::close() {
  session_.reset();
}

}  // namespace qor::iam
