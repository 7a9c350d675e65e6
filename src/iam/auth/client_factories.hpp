#pragma once
// One cached client of each kind per identity service: the unauthenticated client through which
// signing keys and user information are fetched, and the authenticated client of a token manager.

#include "iam/auth/authenticated_client.hpp"
#include "iam/auth/client.hpp"
#include "iam/auth/keycloak_url.hpp"
#include "iam/auth/token_manager.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qor::iam {

class KeycloakNoAuthHttpClientFactory {
 public:
  // options: the settings of the client made (default settings verify TLS).
  explicit KeycloakNoAuthHttpClientFactory(std::shared_ptr<const KeycloakUrl> keycloak_url, ClientOptions options = {});
  virtual ~KeycloakNoAuthHttpClientFactory() = default;

  // The client for the identity service's base URL, made on the first call.
  NoAuthClient& no_auth_client();
  const std::string& server_url() const { return keycloak_url_->url(); }

 protected:
  const ClientOptions& options() const { return options_; }

 private:
  std::shared_ptr<const KeycloakUrl> keycloak_url_;
  ClientOptions options_;
  std::once_flag made_;
  std::optional<NoAuthClient> client_;
};

class KeycloakHttpClientFactory : public KeycloakNoAuthHttpClientFactory {
 public:
  explicit KeycloakHttpClientFactory(std::shared_ptr<TokenManager> token_manager, ClientOptions options = {});

  static KeycloakHttpClientFactory kc_admin_password_grant(std::optional<std::string> username = std::nullopt,
                                                           std::optional<std::string> password = std::nullopt,
                                                           GrantOptions options = {});
  static KeycloakHttpClientFactory realm_user_password_grant(std::string username, std::string password,
                                                             GrantOptions options = {});
  static KeycloakHttpClientFactory client_credentials_grant(std::string client_id,
                                                            std::optional<std::string> client_secret_key,
                                                            GrantOptions options = {});

  const std::shared_ptr<TokenManager>& token_manager() const { return token_manager_; }
  // The authenticated client for the token manager's base URL, made on the first call.
  AuthClient& auth_client();

 private:
  std::shared_ptr<TokenManager> token_manager_;
  std::once_flag made_;
  std::optional<AuthClient> client_;
};

}  // namespace qor::iam
