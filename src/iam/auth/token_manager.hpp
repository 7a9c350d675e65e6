#pragma once
// Holds the tokens that one set of credentials obtains with one grant type, and hands out an
// access token valid for at least 20 more seconds, renewing it (refresh grant when a refresh
// token is held, else a new grant) without the caller noticing. One reentrant lock per manager
// is held across the token request, so concurrent callers of an expired manager cause one
// request and all get its token.

#include "base/json_text.hpp"
#include "iam/auth/client.hpp"
#include "iam/auth/credentials.hpp"
#include "iam/auth/keycloak_url.hpp"
#include "iam/auth/token_requester.hpp"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qor::iam {

// Seconds since the epoch.
using Clock = std::function<double()>;

struct TokenManagerOptions {
  std::optional<AuthConfig> config = std::nullopt;
  bool lazy_init = true;
  std::shared_ptr<const TokenRequester> token_requester = nullptr;
  std::optional<std::string> redirect_uri = std::nullopt;
  utils::TlsVerification verify_ssl = true;
  HttpArgs http_args = {};  // for the unauthenticated client of the token requests
  Clock clock = nullptr;    // none: the system clock
};

// The optional arguments of the factories.
struct GrantOptions {
  std::optional<AuthConfig> config = std::nullopt;
  std::optional<std::string> realm = std::nullopt;
  const Environment* process_env = nullptr;
  std::optional<std::string> client_id = std::nullopt;  // the password grants only
  bool lazy_init = true;
  utils::TlsVerification verify_ssl = true;
  HttpArgs http_args = {};
  Clock clock = nullptr;
};

class TokenManager : public KeycloakUrl {
 public:
  static constexpr std::string_view ACCESS_TOKEN = "access_token";
  static constexpr std::string_view ID_TOKEN = "id_token";
  static constexpr std::string_view REFRESH_TOKEN = "refresh_token";
  static constexpr std::string_view EXPIRES_IN = "expires_in";
  static constexpr std::string_view EXPIRES_AT = "expires_at";
  static constexpr double leeway_seconds = 20;
  static constexpr std::array<std::string_view, 3> VALID_REFRESH_FAILURES{"Refresh token expired",
                                                                          "Token is not active", "Session not active"};

  // Throws std::invalid_argument for an empty base URL, a grant type without requester or
  // unsuitable credentials; an eager manager also throws what its first token request throws.
  TokenManager(Credentials credentials, std::string grant_type, TokenManagerOptions options = {});

  // Password grant for the identity administrator (realm "master").
  static std::shared_ptr<TokenManager> kc_admin_password_grant(std::optional<std::string> username = std::nullopt,
                                                               std::optional<std::string> password = std::nullopt,
                                                               GrantOptions options = {});
  static std::shared_ptr<TokenManager> realm_user_password_grant(std::string username, std::string password,
                                                                 GrantOptions options = {});
  // What the agent uses: client id and secret of its execution environment.
  static std::shared_ptr<TokenManager> client_credentials_grant(std::string client_id,
                                                                std::optional<std::string> client_secret_key,
                                                                GrantOptions options = {});

  // Each makes sure a valid token set is held and returns the named token. Blocks while a
  // request is made; throws UnexpectedStatus, InvalidTokenResponse or the transport's errors.
  std::string access_token();
  std::optional<std::string> id_token();
  std::optional<std::string> refresh_token();

  // Forgets the access token, the ID token and the expiry time, keeping the refresh token; with
  // lazy false, retrieves a new token set at once.
  void trigger_refresh(bool lazy = true);

  const Credentials& credentials() const { return credentials_; }
  const std::string& grant_type() const { return grant_type_; }
  bool lazy_init() const { return lazy_init_; }

  // TLS verification of the token requests; the websocket client takes its settings from here.
  const utils::TlsVerification verify_ssl;
  std::recursive_mutex lock;

 private:
  std::optional<std::string> retrieve(std::string_view key);
  bool expired() const;
  json::Json request_tokens();
  json::Json new_grant(Client& client);
  Client& client_for_request(std::optional<NoAuthClient>& lazy_client);

  Credentials credentials_;
  std::string grant_type_;
  bool lazy_init_;
  std::optional<std::string> redirect_uri_;
  HttpArgs http_args_;
  Clock clock_;
  json::Json store_ = json::Json::object();
  std::shared_ptr<const TokenRequester> token_requester_;
  std::shared_ptr<const TokenRequester> refresh_requester_;
  std::unique_ptr<NoAuthClient> client_;  // eager managers only
};

}  // namespace qor::iam
