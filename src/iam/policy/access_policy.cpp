/*
 * Builds and normalises the role demands that a token is checked against. Policies come from
 * claims-shaped maps through from_dict or from role constants through all_client_roles, and both
 * end in the constructor, which merges repeated clients, drops repeated roles and settles the
 * audience. The shape checks throw before the constructor runs, so a malformed map does not become
 * a partial policy.
 */
#include "iam/policy/access_policy.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <stdexcept>

namespace qor::iam {
namespace {

// Items keep the order of their first appearance, which merged and unique both pass on.
void add_unique(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// The same client named twice is one client with the roles of both.
ClientRoles merged(ClientRoles given) {
  // Given a: [x], b: [y], a: [x, z], the result is a: [x, z], b: [y].
  ClientRoles out;
  for (auto& [client, roles_list] : given) {
    auto entry = std::find_if(out.begin(), out.end(), [&](const auto& item) { return item.first == client; });
    if (entry == out.end()) entry = out.insert(out.end(), {client, {}});
    for (auto& role : roles_list) add_unique(entry->second, std::move(role));
  }
  return out;
}

std::vector<std::string> unique(std::vector<std::string> given) {
  std::vector<std::string> out;
  for (auto& item : given) add_unique(out, std::move(item));
  return out;
}

// A single text counts as a list of one: "qor" gives ["qor"]. One item that is not a text rejects
// the whole value.
std::vector<std::string> texts_of(const json::Json& value, const char* what) {
  if (value.is_string()) return {value.get<std::string>()};
  std::vector<std::string> out;
  if (!value.is_array()) throw std::invalid_argument(std::string(what) + " must be a text or a list of texts");
  for (const auto& item : value) {
    if (!item.is_string()) throw std::invalid_argument(std::string(what) + " must be a text or a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> roles_of(const json::Json& holder, const char* what) {
  if (!holder.is_object()) throw std::invalid_argument(std::string(what) + " must be a map holding \"roles\"");
  const auto found = holder.find("roles");
  // A missing "roles" member means no roles, while a holder that is not a map is an error.
  if (found == holder.end()) return {};
  return texts_of(*found, what);
}

}  // namespace

std::string_view value(RbacMode mode) {
  return mode == RbacMode::ALL ? "ALL" : "ONE";
}

RbacMode rbac_mode_from(std::string_view text) {
  const std::string lower = text::to_lower(text);
  if (lower == "all") return RbacMode::ALL;
  if (lower == "one") return RbacMode::ONE;
  throw std::invalid_argument("'" + std::string(text) + "' is not a valid RbacMode");
}

AccessPolicy::AccessPolicy(ClientRoles resource_access, std::vector<std::string> realm_roles, RbacMode mode,
                           std::optional<std::vector<std::string>> audience)
    : resource_access_(merged(std::move(resource_access))),
      realm_roles_(unique(std::move(realm_roles))),
      mode_(mode),
      audience_(std::move(audience)) {
  // A given audience is kept as it is, even an empty list; only its absence starts the search.
  // With clients "account" and "qor-api" the audience becomes ["qor-api"].
  if (audience_) return;
  for (const auto& [client, roles_list] : resource_access_) {
    if (client.starts_with("qor")) {
      audience_ = std::vector<std::string>{client};
      return;
    }
  }
}

AccessPolicy AccessPolicy::from_dict(const json::Json& map, RbacMode mode) {
  if (!map.is_object()) throw std::invalid_argument("an access policy must be a map");
  ClientRoles resource_access;
  if (const auto found = map.find("resource_access"); found != map.end()) {
    if (!found->is_object()) throw std::invalid_argument("resource_access must be a map of client ids");
    for (const auto& [client, holder] : found->items()) resource_access.emplace_back(client, roles_of(holder, "roles"));
  }
  std::vector<std::string> realm_roles;
  if (const auto found = map.find("realm_access"); found != map.end()) realm_roles = roles_of(*found, "realm_access");
  std::optional<std::vector<std::string>> audience;
  auto aud = map.find("aud");
  // A null "aud" counts as absent, so "audience" is tried next; if that is null or absent too, the
  // constructor picks the audience.
  if (aud == map.end() || aud->is_null()) aud = map.find("audience");
  if (aud != map.end() && !aud->is_null()) audience = texts_of(*aud, "the audience");
  return AccessPolicy(std::move(resource_access), std::move(realm_roles), mode, std::move(audience));
}

AccessPolicy AccessPolicy::require_client_role(roles::ClientRole role) {
  return all_client_roles({role});
}

AccessPolicy AccessPolicy::all_client_roles(const std::vector<roles::ClientRole>& roles_list) {
  // Two roles of one client are pushed as two entries here, and the constructor joins them. The
  // mode stays at its default, so all the roles are needed.
  ClientRoles resource_access;
  for (const auto role : roles_list)
    resource_access.push_back({std::string(roles::client_id(role)), {std::string(roles::value(role))}});
  return AccessPolicy(std::move(resource_access));
}

// The mode is left out, so a policy read back with from_dict must be given it again. A null
// audience is read back as an absent one.
json::Json AccessPolicy::to_dict() const {
  json::Json resource_access = json::Json::object();
  for (const auto& [client, roles_list] : resource_access_) resource_access[client] = {{"roles", roles_list}};
  return json::Json{{"resource_access", resource_access},
                    {"realm_access", {{"roles", realm_roles_}}},
                    {"audience", audience_ ? json::Json(*audience_) : json::Json(nullptr)}};
}

}  // namespace qor::iam
