/*
 * Turns a TokenDraft into a signed RS256 token. create_rs256_token settles the private key and the
 * times first, then fills the claims, taking the role list from realm_roles, and hands them to
 * sign_jwt. Draft fields left unset are filled from configuration, the clock or new UUIDs.
 * create_token forwards to it unchanged.
 */
#include "iam/auth/test_token.hpp"

#include "base/uuid.hpp"
#include "iam/auth/jwt.hpp"
#include "iam/auth/roles.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qor::iam {
namespace {

using roles::RealmRole;

void add_role(json::Json& roles_list, std::string_view role) {
  // A linear search keeps the list free of duplicates in order of first mention, so a draft that
  // already gives "offline_access" does not get it twice.
  if (std::find(roles_list.begin(), roles_list.end(), role) == roles_list.end()) roles_list.push_back(role);
}

json::Json realm_roles(const TokenDraft& draft) {
  json::Json roles_list = json::Json::array();
  // A "roles" member that is missing or not an array counts as no roles given, and entries that
  // are not text are dropped.
  if (const auto given = draft.realm_access.find("roles");
      draft.realm_access.is_object() && given != draft.realm_access.end() && given->is_array()) {
    for (const auto& role : *given) {
      if (role.is_string()) add_role(roles_list, role.get<std::string>());
    }
  }
  add_role(roles_list, "offline_access");
  add_role(roles_list, "uma_authorization");
  bool is_service = draft.is_service;
  // The two flags are independent: a draft with both gets both roles and one service account role.
  // Since either makes it a service token, is_admin then has no effect.
  if (draft.is_agent) {
    is_service = true;
    add_role(roles_list, roles::value(RealmRole::QOR_AGENT));
  }
  if (draft.is_api_client) {
    is_service = true;
    add_role(roles_list, roles::value(RealmRole::API_CLIENT));
  }
  if (is_service) {
    add_role(roles_list, roles::value(RealmRole::SERVICE_ACCOUNT));
  } else {
    add_role(roles_list, roles::value(draft.is_admin ? RealmRole::WEB_ADMIN : RealmRole::WEB_USER));
  }
  return roles_list;
}

}  // namespace

std::string create_rs256_token(const TokenDraft& draft) {
  // A default configuration is made only when a default is needed from it.
  std::optional<AuthConfig> made;
  const auto config = [&]() -> const AuthConfig& {
    if (draft.config) return *draft.config;
    if (!made) made.emplace();
    return *made;
  };
  // An empty key in the draft still counts as given, so it ends in the exception below and not in
  // the configured key.
  const std::optional<std::string> private_key = draft.private_key ? draft.private_key : config().KEYCLOAK_PRIVATE_KEY;
  if (!private_key || private_key->empty())
    throw std::invalid_argument("There is no private key to sign the token with.");
  // Rounded down to whole seconds: an issue time of 1700000000.9 with a duration of 300 gives iat
  // 1700000000 and exp 1700000300.
  const auto issued = static_cast<long long>(std::floor(draft.issue_time.value_or(now_seconds())));
  const long duration = draft.duration.value_or(AuthConfig::process().JWT_TOKEN_EXPIRY_SECONDS);

  json::Json claims{{"jti", draft.jti.value_or(uuid::uuid4())},
                    {"exp", issued + duration},
                    {"iat", issued},
                    {"iss", draft.issuer ? *draft.issuer : config().KEYCLOAK_JWT_ISSUER},
                    {"aud", draft.audience},
                    {"azp", draft.azp.value_or(AuthConfig::process().KEYCLOAK_WEB_CLIENT_ID)},
                    {"scope", draft.scope},
                    {"typ", "Bearer"},
                    {"preferred_username", draft.username},
                    {"groups", draft.groups},
                    {"sub", draft.sub.value_or(uuid::uuid4())}};
  claims["realm_access"] = json::Json{{"roles", realm_roles(draft)}};
  claims["resource_access"] = draft.resource_access;
  // Runs after the standard claims are set, so an extra "realm_access" replaces the computed roles
  // as a whole.
  for (const auto& [name, value] : draft.extra_claims.items()) claims[name] = value;

  json::Json header = json::Json::object();
  if (draft.key_id) header["kid"] = *draft.key_id;
  return sign_jwt(claims, RsaKey::from_pem(*private_key), header);
}

std::string create_token(const TokenDraft& draft) {
  return create_rs256_token(draft);
}

}  // namespace qor::iam
