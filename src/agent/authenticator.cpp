/*
 * Supplies the bearer token and TLS settings of server connections, from a renewable
 * client-credentials grant or from one fixed token. create_authenticator picks the source. Missing
 * settings are reported as std::invalid_argument while the authenticator is being built, so they
 * show up before a connection asks for a token.
 */
#include "agent/authenticator.hpp"

#include "config/verify_ssl.hpp"
#include "iam/auth/auth_config.hpp"
#include "iam/auth/token_manager.hpp"

#include <stdexcept>

namespace qor::agent {

TokenManagerAuthenticator::TokenManagerAuthenticator(std::shared_ptr<iam::TokenManager> manager)
    : manager_(std::move(manager)) {
  // Must come before the body reads verify_ssl through the pointer.
  if (!manager_) throw std::invalid_argument("TokenManagerAuthenticator needs a token manager");
  tls_ = utils::to_ssl_context(manager_->verify_ssl);
}

std::string TokenManagerAuthenticator::access_token() {
  return manager_->access_token();
}

// Expiry alone would not replace a refused token that still has time left, so the refresh is
// forced.
void TokenManagerAuthenticator::token_refused() {
  manager_->trigger_refresh();
}

FixedTokenAuthenticator::FixedTokenAuthenticator(std::string token, std::shared_ptr<const utils::SslContext> tls)
    : token_(std::move(token)), tls_(tls ? std::move(tls) : utils::create_ssl_context()) {
}

std::shared_ptr<const utils::SslContext> environment_tls(const config::AgentSettings& settings) {
  return utils::create_ssl_context(config::verify_ssl_enabled(settings.verify_ssl), settings.certificate);
}

std::shared_ptr<iam::TokenManager> create_token_manager(const config::AgentSettings& settings) {
  // Unset and empty are both refused here, since the value is dereferenced below.
  if (!settings.token_url || settings.token_url->empty())
    throw std::invalid_argument("No token URL is set for the execution environment");
  if (!settings.tvf_client_id || settings.tvf_client_id->empty())
    throw std::invalid_argument("No client id is set for the execution environment");
  const auto config = iam::AuthConfig::from_token_url(*settings.token_url);
  // The client secret is passed on unchecked; only the URL and the client id are required here.
  return iam::TokenManager::client_credentials_grant(
      *settings.tvf_client_id, settings.tvf_client_secret,
      iam::GrantOptions{.config = config, .realm = config.KEYCLOAK_REALM, .verify_ssl = environment_tls(settings)});
}

std::shared_ptr<Authenticator> create_authenticator(const config::AgentSettings& settings) {
  // An empty token counts as none and falls through to the client credentials.
  if (settings.token && !settings.token->empty())
    return std::make_shared<FixedTokenAuthenticator>(*settings.token, environment_tls(settings));
  return std::make_shared<TokenManagerAuthenticator>(create_token_manager(settings));
}

}  // namespace qor::agent
