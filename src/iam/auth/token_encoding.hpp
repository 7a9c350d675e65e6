#pragma once
// Verifies and decodes the identity service's access tokens (RS256) against the realm's signing
// key, which comes from the configuration or is fetched once from the realm's key set; and makes
// signed tokens of the same layout for tests. One object may be shared by threads.

#include "base/json_text.hpp"
#include "base/ttl_cache.hpp"
#include "iam/auth/auth_config.hpp"
#include "iam/auth/client_factories.hpp"
#include "iam/auth/jwt.hpp"
#include "iam/auth/realm_keys.hpp"
#include "iam/auth/rsa_key.hpp"
#include "iam/auth/test_token.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::iam {

// The problem type that QOR services give to authorization failures.
inline constexpr std::string_view ERROR_AUTHORIZATION = "error/authorization";
// Message template for callers.
inline constexpr std::string_view INVALID_TOKEN_ERROR = "Invalid token error: {}";

// The token of an "Authorization" value "Bearer {token}": the text after the first "earer",
// without surrounding white space (so "bearer" works too). Throws std::invalid_argument for a
// value without "earer".
std::string get_token_from_header(std::string_view authorization);

struct DecodeOptions {
  std::optional<std::string> public_key = std::nullopt;  // PEM, instead of the verification key
  std::optional<std::string> issuer = std::nullopt;      // none: the configuration's KEYCLOAK_JWT_ISSUER
  std::vector<std::string> audience = {};                // empty: the audience is not checked
  std::vector<std::string> algorithms = {"RS256"};
};

class TokenEncoding {
 public:
  // The configuration is config, else that of keycloak_url, else a default one. Without a
  // configured public key, the key set is fetched through an unauthenticated client for
  // keycloak_url (or for the configuration's base URL) made with client_options, when and as
  // often as key_fetch allows (realm_keys.hpp). Throws InvalidKeyError when the configured
  // public key cannot be read.
  explicit TokenEncoding(std::shared_ptr<const KeycloakUrl> keycloak_url = nullptr,
                         std::optional<AuthConfig> config = std::nullopt,
                         std::optional<double> http_timeout = std::nullopt, ClientOptions client_options = {},
                         KeyFetchPolicy key_fetch = {});
  // The key fetch refers to the object: it stays where it was made.
  TokenEncoding(const TokenEncoding&) = delete;
  TokenEncoding& operator=(const TokenEncoding&) = delete;

  // The claims of a verified token. The token is read before any key is fetched, and picks the
  // realm's key by its "kid". Throws AuthenticationException 401 "Authentication Failure" with
  // "token has expired" or "token is invalid"; other failures (the key set could not be
  // fetched) are logged and passed on as they are.
  json::Json decode_token(std::string_view token, const DecodeOptions& options = {}) const;

  // A signed token (create_rs256_token) whose private key, issuer and duration default to this
  // encoding's configuration.
  std::string create_token(TokenDraft draft) const;

  static RsaKey parse_rsa_key(const json::Json& jwk);

  const AuthConfig& config() const { return config_; }
  double http_timeout() const { return http_timeout_; }

 private:
  json::Json verify_with_realm_key(std::string_view token, const JwtChecks& checks) const;
  RsaKey verification_key(std::string_view token, const std::vector<std::string>& algorithms) const;
  std::string fetch_key_set() const;

  AuthConfig config_;
  double http_timeout_;
  std::optional<RsaKey> configured_key_;
  std::unique_ptr<KeycloakNoAuthHttpClientFactory> client_factory_;  // only when keys must be fetched
  std::unique_ptr<RealmKeys> realm_keys_;                            // likewise
  // Tokens whose signature the realm key was found to have made, by their exact text: a service
  // sees one token on many requests, and the RSA operation is most of a verification. Their
  // claims are checked again at every use.
  mutable TtlCache<std::string, SignedClaims> signed_by_realm_{CacheSettings{.max_size = 1024, .ttl_seconds = 300}};
};

}  // namespace qor::iam
