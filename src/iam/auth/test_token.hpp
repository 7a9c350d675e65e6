#pragma once
// RS256 tokens with the claim layout of the identity service's access tokens, for tests and
// stand-ins of the identity service.

#include "base/json_text.hpp"
#include "iam/auth/auth_config.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qor::iam {

struct TokenDraft {
  std::string username = {};
  bool is_admin = false;
  bool is_agent = false;
  bool is_service = false;
  bool is_api_client = false;
  std::optional<std::string> private_key = std::nullopt;  // PEM; none: the configuration's KEYCLOAK_PRIVATE_KEY
  json::Json audience = json::Json::array({"qor"});       // text or list of texts
  std::optional<double> issue_time = std::nullopt;        // seconds since the epoch; none: now
  std::optional<std::string> issuer = std::nullopt;       // none: the configuration's KEYCLOAK_JWT_ISSUER
  std::optional<long> duration = std::nullopt;            // seconds; none: JWT_TOKEN_EXPIRY_SECONDS
  std::vector<std::string> groups = {};
  json::Json resource_access = json::Json::object();
  json::Json realm_access = json::Json::object();
  std::optional<std::string> azp = std::nullopt;  // none: KEYCLOAK_WEB_CLIENT_ID
  std::optional<std::string> sub = std::nullopt;  // none: a new random UUID
  std::string scope = "profile email openid";
  std::optional<std::string> jti = std::nullopt;     // none: a new random UUID
  std::optional<AuthConfig> config = std::nullopt;   // none: a default configuration
  std::optional<std::string> key_id = std::nullopt;  // "kid" of the header
  json::Json extra_claims = json::Json::object();    // written last, replacing claims of the same name
};

// The compact serialisation of the signed token. Realm roles are the given ones plus
// "offline_access" and "uma_authorization", then: an agent or API client is a service token;
// a service token holds "realm_role:qor:service_account", any other "qor:admin" (is_admin) or
// "qor:user". Throws std::invalid_argument when there is no private key to sign with, and
// InvalidKeyError when it cannot be read.
std::string create_rs256_token(const TokenDraft& draft);

// The same as create_rs256_token.
std::string create_token(const TokenDraft& draft);

}  // namespace qor::iam
