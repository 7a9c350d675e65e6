/*
 * Turns an encoded bearer token into a verified AuthToken and decides whether it may use a
 * resource. authenticate decodes the token, completes its claims with user information when realm
 * roles are absent, and builds the AuthToken that authorize and has_acl_access then work on.
 * authorize compares roles with policies and refuses by throwing, while has_acl_access consults a
 * remote access-control list and answers true or false. User information and list answers go
 * through caches keyed by the token's "jti", which may be shared with other enforcers.
 */
#include "iam/policy/policy_enforcement.hpp"

#include "base/log.hpp"
#include "base/python_repr.hpp"
#include "base/text.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/policy/policy_errors.hpp"
#include "iam/policy/policy_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace qor::iam {
namespace {

// Read on each call, so a change of the variable takes effect at once. A value other than "0"
// disables the lookup, an empty one included.
bool userinfo_disabled() {
  const char* value = std::getenv("PEP_USERINFO_DISABLED");
  return value && std::string_view(value) != "0";
}

// Entries are cached by the token's "jti": a token without one is never cached, or it would
// share its entries with every other token without one.
std::string cache_id(const json::Json& claims) {
  const auto jti = claims.find("jti");
  return jti != claims.end() && jti->is_string() ? jti->get<std::string>() : std::string();
}

// The verified claims with their encoded token, as an AuthToken.
AuthToken auth_token_of(json::Json claims, std::string_view encoded) {
  // The encoded text is stored in the claims because acl_lookup later sends token.token() as its
  // bearer credential.
  claims["token"] = std::string(encoded);
  try {
    return AuthToken::load(FieldValue(claims));
  } catch (const ValidationError&) {
    // Genuine, but not shaped like an access token: as unusable as a malformed one.
    throw AuthenticationException(401, "Authentication Failure", "token is invalid");
  }
}

}  // namespace

// clients_ is built from token_encoder_->config(), so token_encoder_ must be initialised before
// it; the order of the member declarations decides that.
PolicyEnforcement::PolicyEnforcement(std::shared_ptr<const TokenEncoding> token_encoder,
                                     PolicyEnforcementOptions options)
    : token_encoder_(token_encoder ? std::move(token_encoder) : std::make_shared<const TokenEncoding>()),
      options_(std::move(options)),
      clients_(std::make_unique<KeycloakNoAuthHttpClientFactory>(
          std::make_shared<const KeycloakUrl>(token_encoder_->config()), options_.client_options)) {
  // The caches are held as plain pointers, so one passed in through the options must outlive this
  // object.
  if (!options_.userinfo_cache) options_.userinfo_cache = &userinfo_cache();
  if (!options_.acl_cache) options_.acl_cache = &acl_cache();
  if (!options_.acl_endpoint) options_.acl_endpoint = AuthConfig::process().ACL_ENDPOINT;
}

AuthToken PolicyEnforcement::authenticate(std::optional<std::string> token, std::shared_ptr<TokenManager> token_manager,
                                          const std::vector<std::string>& audience) const {
  if (!token && !token_manager)
    throw std::invalid_argument("either a token or a token_manager must be provided to PolicyEnforcement.authenticate");
  // A token given by the caller wins over the manager's; the manager then only supplies the HTTP
  // client for the user information.
  const std::string encoded = token ? std::move(*token) : token_manager->access_token();
  std::unique_ptr<KeycloakNoAuthHttpClientFactory> manager_clients;
  if (token_manager)
    manager_clients = std::make_unique<KeycloakNoAuthHttpClientFactory>(token_manager, options_.client_options);
  // Decoding comes first, so the user-information request is made only for a token that passed it.
  json::Json claims = token_encoder_->decode_token(encoded, DecodeOptions{.audience = audience});
  claims = completed_claims(std::move(claims), encoded, manager_clients ? *manager_clients : *clients_);
  return auth_token_of(std::move(claims), encoded);
}

json::Json PolicyEnforcement::completed_claims(json::Json claims, const std::string& token,
                                               KeycloakNoAuthHttpClientFactory& clients) const {
  if (userinfo_disabled() || claims.contains("realm_access")) return claims;
  const auto fetch = [&] {
    try {
      const json::Json info = get_json_as_bearer(*clients.no_auth_client().get_http_client(),
                                                 auth_config().KEYCLOAK_OIDC_URL + "/userinfo", token);
      if (!info.is_object()) throw std::runtime_error("The user information is not a JSON object.");
      json::Json merged = claims;
      // On a shared name the user information wins: claims {a: 1, b: 2} with {b: 3, c: 4} become
      // {a: 1, b: 3, c: 4}.
      for (const auto& [name, value] : info.items()) merged[name] = value;
      return merged;
    } catch (const std::exception&) {
      std::throw_with_nested(FailedToRetrieveRolesException(403, "Forbidden", "Failed to retrieve associated roles"));
    }
  };
  const std::string id = cache_id(claims);
  if (id.empty()) return fetch();
  return options_.userinfo_cache->get_or_make(id, fetch);
}

bool PolicyEnforcement::authorize(const AuthToken& token, const std::vector<AccessPolicy>& policies) const {
  // Policies are alternatives: the first that grants ends the loop, and a refusal is kept only in
  // case none does. With two refusals the caller sees the second; with no policies at all the 401
  // below is thrown.
  std::exception_ptr last_refusal;
  for (const auto& policy : policies) {
    try {
      if (_has_resource_access(token, policy)) return true;
    } catch (const IamException&) {
      last_refusal = std::current_exception();
    }
  }
  if (last_refusal) std::rethrow_exception(last_refusal);
  throw AuthorizationException(401, std::string(UNAUTHORIZED), "Insufficient permissions.");
}

bool PolicyEnforcement::_has_resource_access(const AuthToken& token, const AccessPolicy& policy) const {
  int found = 0;
  std::vector<std::string> missing;
  for (const auto& [client, roles_list] : policy.resource_access()) {
    for (const auto& role : roles_list) {
      if (token.has_resource_role(client, role)) {
        ++found;
      } else {
        missing.push_back(role);
      }
    }
  }
  for (const auto& role : policy.realm_roles()) {
    if (token.has_realm_role(role)) {
      ++found;
    } else {
      missing.push_back(role);
    }
  }
  // The test found > 0 makes a policy without roles refuse in both modes. With roles a and b
  // demanded and only a held, found is 1 and missing is [b]: ONE grants, ALL refuses.
  const bool access = policy.mode() == RbacMode::ONE ? found > 0 : found > 0 && missing.empty();
  if (!access) {
    log::get()->warn("User(username='{}') missing required roles: {}.", token.username(), text::py_repr(missing));
    throw AuthorizationException(403, "Forbidden", "Access denied");
  }
  log::get()->debug("User(username='{}') has resource access.", token.username());
  return true;
}

bool PolicyEnforcement::has_acl_access(std::string_view resource_uri, const AuthToken& token,
                                       std::string_view action) const {
  // Lower-casing makes "FULL" and "full" share one cache entry and one URL.
  const std::string action_text = text::to_lower(action);
  bool access = token.can_bypass_acl();
  if (!access) {
    const auto lookup = [&] { return acl_lookup(resource_uri, token, action_text); };
    access = token.jti().empty()
                 ? lookup()
                 : options_.acl_cache->get_or_make({token.jti(), std::string(resource_uri), action_text}, lookup);
  }
  if (access) {
    log::get()->debug("User(username='{}') has ACL access to: Resource('{}/{}')", token.username(), resource_uri,
                      action_text);
  } else {
    log::get()->warn("User(username='{}') does not have ACL access to: Resource('{}/{}')", token.username(),
                     resource_uri, action_text);
  }
  return access;
}

bool PolicyEnforcement::acl_lookup(std::string_view resource_uri, const AuthToken& token,
                                   std::string_view action) const {
  try {
    if (!options_.acl_endpoint) throw std::runtime_error("ACL_ENDPOINT is not set.");
    // Endpoint "E", resource "models/7" and action "full" give "E/models/7/full".
    const std::string url = fmt::format("{}/{}/{}", *options_.acl_endpoint, resource_uri, action);
    const json::Json entries = get_json_as_bearer(*clients_->no_auth_client().get_http_client(), url, token.token());
    if (!entries.is_array()) throw std::runtime_error("The access-control list is not a JSON list.");
    const auto principals = token.principals();
    return std::any_of(entries.begin(), entries.end(), [&](const json::Json& entry) {
      // An entry that is not a map, or has no text under "principal_uuid", cannot match but does
      // not spoil the rest of the list.
      const auto principal = entry.is_object() ? entry.find("principal_uuid") : entry.end();
      return principal != entry.end() && principal->is_string() &&
             std::find(principals.begin(), principals.end(), principal->get<std::string>()) != principals.end();
    });
  } catch (const std::exception&) {
    log::with_trace(*log::get(), log::Level::err,
                    fmt::format("failed to retrieve or analyze ACL for resource {}", resource_uri));
    // A failed request or an unusable reply counts as no access, so has_acl_access sees false
    // rather than an exception.
    return false;
  }
}

// Does not call completed_claims, so the check rests on the token's own claims. A token of the
// wrong shape throws instead of giving false.
bool PolicyEnforcement::jwt_has_acl_access(std::string_view resource_uri, std::string_view token,
                                           std::string_view action) const {
  return has_acl_access(resource_uri, auth_token_of(token_encoder_->decode_token(token), token), action);
}

std::variant<std::string, std::set<std::string>> PolicyEnforcement::audience_from_spec(
    const std::vector<AccessPolicy>& policies) {
  // "qor" is in the set from the start, so policies without an audience give the plain text "qor",
  // while one with ["qor-api"] gives the set {"qor", "qor-api"}.
  std::set<std::string> audiences{"qor"};
  for (const auto& policy : policies) {
    if (policy.audience()) audiences.insert(policy.audience()->begin(), policy.audience()->end());
  }
  if (audiences.size() == 1) return *audiences.begin();
  return audiences;
}

}  // namespace qor::iam
