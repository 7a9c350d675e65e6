/*
 * Makes each client on first request and hands out a reference to the same object afterwards, so
 * the reference is valid only as long as its factory. The authenticated factory adds a second
 * client beside the inherited one, with its own once flag, so using one does not create the other.
 */
#include "iam/auth/client_factories.hpp"

namespace qor::iam {

KeycloakNoAuthHttpClientFactory::KeycloakNoAuthHttpClientFactory(std::shared_ptr<const KeycloakUrl> keycloak_url,
                                                                 ClientOptions options)
    : keycloak_url_(std::move(keycloak_url)), options_(std::move(options)) {
}

NoAuthClient& KeycloakNoAuthHttpClientFactory::no_auth_client() {
  // If building the client throws, the flag stays unset and the next call tries again.
  std::call_once(made_, [this] { client_.emplace(keycloak_url_->url(), options_); });
  return *client_;
}

// The base is initialised before the member, so the pointer is copied for the base first and only
// then moved into token_manager_.
KeycloakHttpClientFactory::KeycloakHttpClientFactory(std::shared_ptr<TokenManager> token_manager, ClientOptions options)
    : KeycloakNoAuthHttpClientFactory(token_manager, std::move(options)), token_manager_(std::move(token_manager)) {
}

KeycloakHttpClientFactory KeycloakHttpClientFactory::kc_admin_password_grant(std::optional<std::string> username,
                                                                             std::optional<std::string> password,
                                                                             GrantOptions options) {
  // The factory holds once flags, which can be neither copied nor moved, so it has to be returned
  // as a temporary built directly in the caller's object; a named local would not compile.
  return KeycloakHttpClientFactory(
      TokenManager::kc_admin_password_grant(std::move(username), std::move(password), std::move(options)));
}

KeycloakHttpClientFactory KeycloakHttpClientFactory::realm_user_password_grant(std::string username,
                                                                               std::string password,
                                                                               GrantOptions options) {
  return KeycloakHttpClientFactory(
      TokenManager::realm_user_password_grant(std::move(username), std::move(password), std::move(options)));
}

KeycloakHttpClientFactory KeycloakHttpClientFactory::client_credentials_grant(
    std::string client_id, std::optional<std::string> client_secret_key, GrantOptions options) {
  return KeycloakHttpClientFactory(
      TokenManager::client_credentials_grant(std::move(client_id), std::move(client_secret_key), std::move(options)));
}

AuthClient& KeycloakHttpClientFactory::auth_client() {
  std::call_once(made_, [this] { client_.emplace(token_manager_->url(), token_manager_, options()); });
  return *client_;
}

}  // namespace qor::iam
