/*
 * Wraps an HTTP transport so that requests carry the manager's current access token.
 * handle_request sends an authorized copy, and on a 401 renews the token and sends once more. The
 * decorator keeps no token itself: authorized asks the manager each time, which may block on a
 * token request.
 */
#include "iam/auth/token_refresh_transport.hpp"

#include <algorithm>

namespace qor::iam {

TokenRefreshAndRetryDecorator::TokenRefreshAndRetryDecorator(std::shared_ptr<HttpTransport> decorated,
                                                             std::shared_ptr<TokenManager> token_manager,
                                                             std::string prefix, std::string auth_header_name)
    : decorated_(std::move(decorated)),
      token_manager_(std::move(token_manager)),
      prefix_(std::move(prefix)),
      auth_header_name_(std::move(auth_header_name)) {
}

HttpRequest TokenRefreshAndRetryDecorator::authorized(const HttpRequest& request) const {
  // The caller's request stays unchanged, so a second attempt starts from it again. Prefix
  // "Bearer" and token "abc" give "Bearer abc"; an empty prefix gives "abc" without a leading
  // space.
  HttpRequest copy = request;
  const std::string token = token_manager_->access_token();
  copy.headers.set(auth_header_name_, prefix_.empty() ? token : prefix_ + " " + token);
  return copy;
}

HttpResponse TokenRefreshAndRetryDecorator::handle_request(const HttpRequest& request) {
  HttpResponse response = decorated_->handle_request(authorized(request));
  const bool renewable =
      std::find(ALLOWED_METHODS.begin(), ALLOWED_METHODS.end(), request.method) != ALLOWED_METHODS.end();
  if (!renewable || response.status_code != 401) return response;
  // The renewal is forced because the manager may still hold the refused token as unexpired and
  // would hand it out again. If it throws, the caller gets that exception in place of the 401.
  token_manager_->trigger_refresh(false);
  // The second response is returned whatever its status, so a lasting 401 cannot cause a loop.
  return decorated_->handle_request(authorized(request));
}

void TokenRefreshAndRetryDecorator::close() {
  decorated_->close();
}

std::shared_ptr<TokenRefreshAndRetryDecorator> token_refresh_transport(std::shared_ptr<TokenManager> token_manager,
                                                                       TokenRefreshTransportOptions options) {
  // A given base transport is used as it is; verify, retries and sleep then have no effect.
  auto transport = options.base_transport
                       ? std::move(options.base_transport)
                       : std::make_shared<CurlTransport>(options.verify, options.retries, options.sleep);
  return std::make_shared<TokenRefreshAndRetryDecorator>(
      std::move(transport), std::move(token_manager), std::move(options.prefix), std::move(options.auth_header_name));
}

}  // namespace qor::iam
