#pragma once
// The server side of access control, for the platform's web services. For a request that
// carries a bearer token it decides in turn: authentication (the token is genuine, meant for
// this service and live, completed with the identity service's user information when it holds
// no roles), role-based access (the token holds the roles of at least one of the endpoint's
// policies), and, for resources that have one, the access-control list. An enforcer keeps no
// per-request state; the two caches (policy_caches.hpp) are all that requests share.

#include "iam/auth/auth_token.hpp"
#include "iam/auth/client_factories.hpp"
#include "iam/auth/token_encoding.hpp"
#include "iam/policy/access_policy.hpp"
#include "iam/policy/policy_caches.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qor::iam {

struct PolicyEnforcementOptions {
  ClientOptions client_options = {};                       // of the clients for user information and lists
  std::optional<std::string> acl_endpoint = std::nullopt;  // none: the process-wide ACL_ENDPOINT
  UserInfoCache* userinfo_cache = nullptr;                 // none: the process-wide caches
  AclCache* acl_cache = nullptr;
};

class PolicyEnforcement {
 public:
  // A default TokenEncoding when none is given.
  explicit PolicyEnforcement(std::shared_ptr<const TokenEncoding> token_encoder = nullptr,
                             PolicyEnforcementOptions options = {});

  // The token (else the token manager's access token), verified with the audience (empty: not
  // checked) and completed with user information when it holds no "realm_access"; the result
  // carries the encoded token. Throws std::invalid_argument without token and token manager,
  // AuthenticationException 401 for a token that fails verification or whose claims make no
  // AuthToken, and FailedToRetrieveRolesException 403 when user information cannot be had.
  AuthToken authenticate(std::optional<std::string> token, std::shared_ptr<TokenManager> token_manager = nullptr,
                         const std::vector<std::string>& audience = {}) const;

  // True when a policy is met, tried in order. Otherwise throws the refusal of the last policy,
  // or AuthorizationException 401 "Unauthorized" "Insufficient permissions." without policies.
  bool authorize(const AuthToken& token, const std::vector<AccessPolicy>& policies) const;

  // True when the token holds the policy's roles (all, or one in mode ONE); otherwise logs the
  // missing roles and throws AuthorizationException 403 "Forbidden" "Access denied".
  bool _has_resource_access(const AuthToken& token, const AccessPolicy& policy) const;

  // Whether the resource's access-control list names the token's user or one of its groups.
  // Never throws: a list that cannot be had or read counts as no.
  bool has_acl_access(std::string_view resource_uri, const AuthToken& token,
                      std::string_view action = value(ACLActionType::FULL)) const;
  // The same for an encoded token, verified without audience check (its failures do throw).
  bool jwt_has_acl_access(std::string_view resource_uri, std::string_view token,
                          std::string_view action = value(ACLActionType::FULL)) const;

  // {"qor"} and every audience of the policies: the text when that is one, else the set.
  static std::variant<std::string, std::set<std::string>> audience_from_spec(const std::vector<AccessPolicy>& policies);

  const TokenEncoding& token_encoder() const { return *token_encoder_; }
  const AuthConfig& auth_config() const { return token_encoder_->config(); }

 private:
  json::Json completed_claims(json::Json claims, const std::string& token,
                              KeycloakNoAuthHttpClientFactory& clients) const;
  bool acl_lookup(std::string_view resource_uri, const AuthToken& token, std::string_view action) const;

  std::shared_ptr<const TokenEncoding> token_encoder_;
  PolicyEnforcementOptions options_;
  std::unique_ptr<KeycloakNoAuthHttpClientFactory> clients_;
};

}  // namespace qor::iam
