/*
 * Provides clients that send a token with their requests. AuthenticatedClient puts one fixed token
 * into the headers when it is made. AuthClient starts from an empty TokenHeader instead and gives
 * its base a factory for a transport stack that works with a shared TokenManager.
 */
#include "iam/auth/authenticated_client.hpp"

#include "iam/auth/retry_transport_decorator.hpp"
#include "iam/auth/token_refresh_transport.hpp"

namespace qor::iam {
namespace {

constexpr int CONNECTION_RETRIES = 10;

ClientOptions with_token_header(ClientOptions options, const TokenHeader& token) {
  options.headers.set(token.auth_header_name, token.value());
  return options;
}

// The retry decorator is the outer layer, so each of its attempts passes through the token
// transport again. Both layers get the same sleep, so replacing it in the options governs the
// waits of both.
std::shared_ptr<HttpTransport> authenticating_stack(const std::shared_ptr<TokenManager>& token_manager,
                                                    const ClientOptions& options) {
  auto token_transport = token_refresh_transport(token_manager, {.retries = CONNECTION_RETRIES,
                                                                 .verify = options.verify_ssl,
                                                                 .sleep = options.http_args.sleep,
                                                                 .base_transport = options.http_args.base_transport});
  return std::make_shared<RetryTransportDecorator>(std::move(token_transport), 12, 0.5,
                                                   RetryTransportDecorator::DEFAULT_BACKOFF_MAX, std::nullopt,
                                                   std::nullopt, options.http_args.sleep);
}

}  // namespace

// Prefix "Bearer" and token "abc" give "Bearer abc"; an empty prefix gives "abc" without a leading
// blank.
std::string TokenHeader::value() const {
  return prefix.empty() ? token : prefix + " " + token;
}

// The base is initialised before token_, so the header has been written by the time the token is
// moved.
AuthenticatedClient::AuthenticatedClient(std::string base_url, TokenHeader token, ClientOptions options)
    : Client(std::move(base_url), with_token_header(std::move(options), token)), token_(std::move(token)) {
}

AuthenticatedClient::AuthenticatedClient(std::string base_url, TokenHeader token, ClientOptions options,
                                         TransportFactory factory)
    : Client(std::move(base_url), with_token_header(std::move(options), token), std::move(factory)),
      token_(std::move(token)) {
}

// The factory captures its own copy of the pointer, which keeps the manager alive for it after the
// argument is moved into token_manager_.
AuthClient::AuthClient(std::string base_url, std::shared_ptr<TokenManager> token_manager, ClientOptions options)
    : AuthenticatedClient(
          std::move(base_url), TokenHeader{}, raising_by_default(std::move(options)),
          [token_manager](const ClientOptions& settings) { return authenticating_stack(token_manager, settings); }),
      token_manager_(std::move(token_manager)) {
}

// Like the two methods below, leaves this client unchanged and returns a new one that shares its
// token manager.
AuthClient AuthClient::with_headers(const Headers& headers) const {
  return AuthClient(base_url(), token_manager_, options_with_headers(headers));
}

AuthClient AuthClient::with_cookies(const std::map<std::string, std::string>& cookies) const {
  return AuthClient(base_url(), token_manager_, options_with_cookies(cookies));
}

AuthClient AuthClient::with_timeout(std::optional<Seconds> timeout) const {
  return AuthClient(base_url(), token_manager_, options_with_timeout(timeout));
}

}  // namespace qor::iam
