#pragma once
// The claims of an access token as an object that answers role questions. Built from a decoded
// claim map (load) or directly; never changed afterwards.

#include "iam/auth/auth_config.hpp"
#include "iam/auth/roles.hpp"
#include "iam/auth/serializable_object.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::iam {

// iat, exp, iss, sub, aud, azp, jti, token, scopes.
const CustomSchema& AuthTokenBaseSchema();
// The base claims and preferred_username, realm_access, resource_access, groups.
const CustomSchema& AuthTokenKeycloakSchema();

// The arguments of a direct construction; every one may be left out.
struct AuthTokenArgs {
  std::optional<std::string> preferred_username = std::nullopt;
  FieldValue aud = nullptr;
  FieldValue azp = nullptr;
  std::optional<long long> iat = std::nullopt;    // none: 0
  std::optional<long long> exp = std::nullopt;    // none: 0
  std::optional<std::string> iss = std::nullopt;  // none: the configuration's KEYCLOAK_JWT_ISSUER
  FieldValue resource_access = FieldValue::object();
  FieldValue realm_access = FieldValue::object();
  std::optional<std::string> sub = std::nullopt;
  std::vector<std::string> groups = {};
  std::string jti = {};
  std::string scopes = {};
  std::string token = {};                           // the encoded token, when the caller adds it
  std::optional<AuthConfig> config = std::nullopt;  // none: a default configuration, when the issuer is absent
};

class AuthTokenBaseFields : public SerializableObject {
 public:
  explicit AuthTokenBaseFields(const AuthTokenArgs& args);
  // From the fields that the base schema loaded.
  explicit AuthTokenBaseFields(const FieldValue& loaded);

  const CustomSchema& schema() const override { return AuthTokenBaseSchema(); }

  long long iat() const { return iat_; }
  long long issue_time() const { return iat_; }
  long long exp() const { return exp_; }
  const std::string& iss() const { return iss_; }
  const std::string& sub() const { return sub_; }
  const FieldValue& aud() const { return aud_; }
  const FieldValue& audience() const { return aud_; }
  const FieldValue& azp() const { return azp_; }
  const std::string& jti() const { return jti_; }
  const std::string& jwt_id() const { return jti_; }
  const std::string& token() const { return token_; }
  const std::string& scopes() const { return scopes_; }
  const std::string& username() const { return username_; }

 private:
  long long iat_;
  long long exp_;
  std::string iss_;
  std::string sub_;
  FieldValue aud_;
  FieldValue azp_;
  std::string jti_;
  std::string token_;
  std::string scopes_;
  std::string username_;
};

class AuthToken : public AuthTokenBaseFields {
 public:
  explicit AuthToken(const AuthTokenArgs& args = {});
  // From the fields that AuthTokenKeycloakSchema loaded.
  explicit AuthToken(const FieldValue& loaded);

  // Each validates with AuthTokenKeycloakSchema: a missing or ill-typed claim throws
  // ValidationError naming every bad claim.
  static AuthToken load(const FieldValue& claims);
  static std::vector<AuthToken> load_many(const FieldValue& claims_list);
  static AuthToken loads(std::string_view json_text);
  static AuthToken load_from_file(std::istream& in);
  static AuthToken load_from_file_path(const std::filesystem::path& path);

  const CustomSchema& schema() const override { return AuthTokenKeycloakSchema(); }

  const std::string& preferred_username() const { return preferred_username_; }
  const FieldValue& realm_access() const { return realm_access_; }
  const FieldValue& resource_access() const { return resource_access_; }
  const std::vector<std::string>& groups() const { return groups_; }

  bool is_service() const { return is_service_; }
  bool is_api_client() const { return is_api_client_; }
  bool is_agent() const { return is_agent_; }
  bool has_user_role() const { return has_user_role_; }
  bool is_admin() const { return is_admin_; }
  bool is_human() const { return is_human_; }

  // Whether resource_access[resource].roles holds the role; false for a claim of another shape.
  bool has_resource_role(std::string_view resource, std::string_view role) const;
  bool has_resource_role(roles::Client resource, roles::ClientRole role) const;
  bool has_resource_role(std::string_view resource, roles::ClientRole role) const;
  // Whether realm_access.roles holds the role; false for a claim of another shape.
  bool has_realm_role(std::string_view role) const;
  bool has_realm_role(roles::RealmRole role) const;

  // groups followed by sub.
  std::vector<std::string> principals() const;
  bool has_principal_id(std::string_view id = {}) const;

  // Seconds left until exp; negative when expired.
  double expiry_sec() const;

  bool has_web_admin_role() const;
  bool has_web_user_role() const;
  bool has_web_viewer_role() const;
  bool is_user() const;
  bool has_agent_role() const;
  bool has_api_client_role() const;
  bool has_service_account_role() const;
  bool can_bypass_acl() const;

 private:
  void set_keycloak_fields(std::string preferred_username, FieldValue realm_access, FieldValue resource_access,
                           std::vector<std::string> groups);

  std::string preferred_username_;
  FieldValue realm_access_;
  FieldValue resource_access_;
  std::vector<std::string> groups_;
  bool is_service_ = false;
  bool is_api_client_ = false;
  bool is_agent_ = false;
  bool has_user_role_ = false;
  bool is_admin_ = false;
  bool is_human_ = false;
};

}  // namespace qor::iam

template <>
struct std::hash<qor::iam::AuthToken> {
  std::size_t operator()(const qor::iam::AuthToken& token) const { return token.hash(); }
};
