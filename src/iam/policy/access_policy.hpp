#pragma once
// What a protected resource expects of a token: client roles per client, realm roles, whether
// all of them or any one is needed, and the audiences it serves. Its shape mirrors the role
// claims of a token.

#include "base/json_text.hpp"
#include "iam/auth/roles.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::iam {

enum class RbacMode {
  ALL,  // every role of the policy is needed
  ONE,  // any one role of the policy is enough
};

std::string_view value(RbacMode mode);
// "ALL" or "ONE" in any letter case; throws std::invalid_argument for anything else.
RbacMode rbac_mode_from(std::string_view text);

// Actions of list checks; FULL ("full") is the default.
enum class ACLActionType {
  FULL,
};

constexpr std::string_view value(ACLActionType) {
  return "full";
}

// Client id with the roles demanded under it, in the order given.
using ClientRoles = std::vector<std::pair<std::string, std::vector<std::string>>>;

class AccessPolicy {
 public:
  // Role lists are kept without duplicates. Without an audience, the audience is the first
  // client id of resource_access that begins with "qor", or none.
  explicit AccessPolicy(ClientRoles resource_access = {}, std::vector<std::string> realm_roles = {},
                        RbacMode mode = RbacMode::ALL, std::optional<std::vector<std::string>> audience = std::nullopt);

  // From a map shaped like decoded claims: optional "resource_access" ({client: {"roles": [...]}}),
  // "realm_access" ({"roles": [...]}), and "aud" or else "audience" (text or list). Throws
  // std::invalid_argument for members of another shape.
  static AccessPolicy from_dict(const json::Json& map, RbacMode mode = RbacMode::ALL);

  // One client role, under its own client.
  static AccessPolicy require_client_role(roles::ClientRole role);
  // All the client roles, each under its own client.
  static AccessPolicy all_client_roles(const std::vector<roles::ClientRole>& roles);

  // {"resource_access", "realm_access", "audience"}.
  json::Json to_dict() const;

  const ClientRoles& resource_access() const { return resource_access_; }
  const std::vector<std::string>& realm_roles() const { return realm_roles_; }
  RbacMode mode() const { return mode_; }
  const std::optional<std::vector<std::string>>& audience() const { return audience_; }

 private:
  ClientRoles resource_access_;
  std::vector<std::string> realm_roles_;
  RbacMode mode_;
  std::optional<std::vector<std::string>> audience_;
};

}  // namespace qor::iam
