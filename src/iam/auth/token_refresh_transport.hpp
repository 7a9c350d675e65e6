#pragma once
// The transport decorator that authenticates requests: a fresh bearer token from a token
// manager on every request and, after a 401 reply, one renewal of the tokens and one more send.

#include "iam/auth/http_transport.hpp"
#include "iam/auth/token_manager.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace qor::iam {

class TokenRefreshAndRetryDecorator : public HttpTransport {
 public:
  static constexpr std::array<std::string_view, 4> ALLOWED_METHODS{"GET", "PUT", "POST", "DELETE"};

  TokenRefreshAndRetryDecorator(std::shared_ptr<HttpTransport> decorated, std::shared_ptr<TokenManager> token_manager,
                                std::string prefix = "Bearer", std::string auth_header_name = "Authorization");

  // Throws what the token manager throws when it cannot get a token; a 401 after the renewal
  // goes back to the caller as it is.
  HttpResponse handle_request(const HttpRequest& request) override;
  void close() override;

 private:
  HttpRequest authorized(const HttpRequest& request) const;

  std::shared_ptr<HttpTransport> decorated_;
  std::shared_ptr<TokenManager> token_manager_;
  std::string prefix_;
  std::string auth_header_name_;
};

struct TokenRefreshTransportOptions {
  std::string prefix = "Bearer";
  std::string auth_header_name = "Authorization";
  int retries = 10;  // connection attempts made again by the HTTP transport
  utils::TlsVerification verify = true;
  SleepFunction sleep = utils::real_sleep;
  std::shared_ptr<HttpTransport> base_transport = nullptr;  // instead of a new libcurl transport
};

// The decorator over a new libcurl transport (or the given base transport).
std::shared_ptr<TokenRefreshAndRetryDecorator> token_refresh_transport(std::shared_ptr<TokenManager> token_manager,
                                                                       TokenRefreshTransportOptions options = {});

}  // namespace qor::iam
