/*
 * Checks tokens in two stages: the signature, whose result is kept by token text, and the claims,
 * which are checked at every call. decode_token either uses a key given in its options or goes
 * through verify_with_realm_key, which asks verification_key for the key on a cache miss. That key
 * is the configured one if there is one, else it comes from RealmKeys, which gets the key set
 * through fetch_key_set. Failures of the token itself become 401 exceptions, while other errors
 * pass through.
 */
#include "iam/auth/token_encoding.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/jwt.hpp"
#include "utils/http_error.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qor::iam {
namespace {

constexpr const char* AUTHENTICATION_FAILURE = "Authentication Failure";
// Longer tokens are verified every time rather than kept.
constexpr std::size_t MAX_KEPT_TOKEN_LENGTH = 16 * 1024;

AuthConfig config_of(const std::shared_ptr<const KeycloakUrl>& keycloak_url, std::optional<AuthConfig> config) {
  if (config) return std::move(*config);
  if (keycloak_url) return keycloak_url->config();
  return AuthConfig();
}

const log::Logger& logger() {
  static const log::Logger root = log::get();
  return root;
}

}  // namespace

std::string get_token_from_header(std::string_view authorization) {
  // Searching without the first letter accepts both cases of it. In "Bearer abc" the match is at
  // 1, so the rest starts at 6 and trims to "abc"; a bare "Bearer" gives an empty token, not an
  // exception.
  const auto at = authorization.find("earer");
  if (at == std::string_view::npos) throw std::invalid_argument("The Authorization value holds no bearer token.");
  return std::string(text::trim(authorization.substr(at + 5)));
}

TokenEncoding::TokenEncoding(std::shared_ptr<const KeycloakUrl> keycloak_url, std::optional<AuthConfig> config,
                             std::optional<double> http_timeout, ClientOptions client_options, KeyFetchPolicy key_fetch)
    : config_(config_of(keycloak_url, std::move(config))),
      http_timeout_(http_timeout.value_or(default_http_timeout())) {
  // With a configured key the constructor stops here and leaves client_factory_ and realm_keys_
  // null. verification_key must therefore test configured_key_ before it touches realm_keys_.
  if (config_.KEYCLOAK_PUBLIC_KEY && !config_.KEYCLOAK_PUBLIC_KEY->empty()) {
    configured_key_ = RsaKey::from_pem(*config_.KEYCLOAK_PUBLIC_KEY);
    return;
  }
  if (!keycloak_url) keycloak_url = std::make_shared<const KeycloakUrl>(config_);
  client_factory_ =
      std::make_unique<KeycloakNoAuthHttpClientFactory>(std::move(keycloak_url), std::move(client_options));
  // The callback uses client_factory_, config_ and http_timeout_ through this, so they are set up
  // before it is handed over.
  realm_keys_ = std::make_unique<RealmKeys>([this] { return fetch_key_set(); }, std::move(key_fetch));
}

json::Json TokenEncoding::decode_token(std::string_view token, const DecodeOptions& options) const {
  logger()->debug("Verifying token");
  try {
    const JwtChecks checks{.algorithms = options.algorithms,
                           .issuer = options.issuer.value_or(config_.KEYCLOAK_JWT_ISSUER),
                           .audience = options.audience,
                           .now = now_seconds()};
    // A key given by the caller bypasses the kept signatures, which stand for the realm key alone.
    if (options.public_key) return verify_jwt(token, RsaKey::from_pem(*options.public_key), checks);
    return verify_with_realm_key(token, checks);
  } catch (const ExpiredSignatureError&) {
    // Expiry has its own handler ahead of the general one, so that callers can tell an expired
    // token from an invalid one by the detail text.
    throw AuthenticationException(401, AUTHENTICATION_FAILURE, "token has expired");
  } catch (const JwtError&) {
    throw AuthenticationException(401, AUTHENTICATION_FAILURE, "token is invalid");
  } catch (const std::exception& error) {
    log::with_trace(*logger(), log::Level::warn, fmt::format("Token verification failed: {}", error.what()));
    throw;
  }
}

json::Json TokenEncoding::verify_with_realm_key(std::string_view token, const JwtChecks& checks) const {
  const bool worth_keeping = token.size() <= MAX_KEPT_TOKEN_LENGTH;
  std::optional<SignedClaims> verified;
  if (worth_keeping) verified = signed_by_realm_.get(std::string(token));
  if (!verified) {
    verified = verify_signature(token, verification_key(token, checks.algorithms), checks.algorithms);
    // Kept before the claims are checked: a token refused for one caller's audience can still save
    // the signature work for a caller that expects another.
    if (worth_keeping) signed_by_realm_.put(std::string(token), *verified);
  } else if (std::find(checks.algorithms.begin(), checks.algorithms.end(), verified->algorithm) ==
             checks.algorithms.end()) {
    throw InvalidTokenError("The specified alg value is not allowed");
  }
  check_claims(verified->claims, checks);
  return std::move(verified->claims);
}

RsaKey TokenEncoding::verification_key(std::string_view token, const std::vector<std::string>& algorithms) const {
  if (configured_key_) return *configured_key_;
  // Read first: a token that could never pass asks the identity service for nothing.
  return realm_keys_->key_for(read_jwt_header(token, algorithms).kid);
}

std::string TokenEncoding::fetch_key_set() const {
  const auto client = client_factory_->no_auth_client().get_http_client();
  RequestOptions request;
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.timeout = Seconds(http_timeout_);
  auto response = client->get(config_.KEYCLOAK_CERT_URL, std::move(request));
  // Anything outside 200 to 299 is an error, a redirect such as 302 included, so its body is not
  // taken for a key set.
  if (response.status_code < 200 || response.status_code >= 300) throw utils::HttpError(response);
  return std::move(response.body);
}

// Works on its own copy of the draft. This encoding's private key and issuer go before those of a
// configuration the draft brings along; fields set in the draft itself go before both.
std::string TokenEncoding::create_token(TokenDraft draft) const {
  if (!draft.private_key) draft.private_key = config_.KEYCLOAK_PRIVATE_KEY;
  if (!draft.issuer) draft.issuer = config_.KEYCLOAK_JWT_ISSUER;
  if (!draft.config) draft.config = config_;
  return create_rs256_token(draft);
}

RsaKey TokenEncoding::parse_rsa_key(const json::Json& jwk) {
  // The iam:: is needed: without it the name would find this member and the call would recurse
  // without end.
  return iam::parse_rsa_key(jwk);
}

}  // namespace qor::iam
