/*
 * Turns a map of token claims into an object that tells who the bearer is and which roles it
 * holds. The load functions meet in one schema check, and the loaded fields pass through args_of
 * into the same constructor that direct callers use. The base constructor stores the common
 * claims; set_keycloak_fields then stores the remaining ones and derives the role flags from them.
 * Role questions end in list_holds, which searches the claims as they were received.
 */
#include "iam/auth/auth_token.hpp"

#include "iam/auth/jwt.hpp"

#include <algorithm>

namespace qor::iam {
namespace {

using roles::RealmRole;

// Shared by both schemas, so a claim added here is asked of either kind of token. aud and azp are
// Raw because their values are kept in whatever shape they come; in a JWT, aud may be one text or
// a list.
std::vector<SchemaField> base_fields() {
  return {
      {"iat", FieldKind::Integer, true},
      {"exp", FieldKind::Integer, true},
      {"iss", FieldKind::Text, true},
      {"sub", FieldKind::Text, true},
      {"aud", FieldKind::Raw, true},
      {"azp", FieldKind::Raw, true},
      {"jti", FieldKind::Text, false, ""},
      // The encoded token is a bearer credential: it is read, never written out.
      {"token", FieldKind::Text, false, "", true},
      {"scopes", FieldKind::Text, false, ""},
  };
}

std::string text_field(const FieldValue& loaded, const char* name) {
  return loaded.at(name).get<std::string>();
}

// Items that are not texts are passed over without an error, and a match must be exact, case
// included.
bool list_holds(const FieldValue& list, std::string_view wanted) {
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(), [&](const FieldValue& item) {
    return item.is_string() && item.get_ref<const std::string&>() == wanted;
  });
}

// map[key].roles holds the role; false for any other shape.
bool roles_hold(const FieldValue& map, std::string_view key, std::string_view role) {
  if (!map.is_object()) return false;
  const auto entry = map.find(key);
  if (entry == map.end() || !entry->is_object()) return false;
  const auto roles_list = entry->find("roles");
  return roles_list != entry->end() && list_holds(*roles_list, role);
}

// Serves both loading constructors. The claims tested with contains belong to the larger schema
// alone, so a base token may lack them and then keeps the AuthTokenArgs defaults. The others are
// read with at(), so jti, scopes and token rely on the schema having filled in their defaults.
AuthTokenArgs args_of(const FieldValue& loaded) {
  AuthTokenArgs args;
  if (loaded.contains("preferred_username")) args.preferred_username = text_field(loaded, "preferred_username");
  args.aud = loaded.at("aud");
  args.azp = loaded.at("azp");
  args.iat = loaded.at("iat").get<long long>();
  args.exp = loaded.at("exp").get<long long>();
  args.iss = text_field(loaded, "iss");
  args.sub = text_field(loaded, "sub");
  args.jti = text_field(loaded, "jti");
  args.scopes = text_field(loaded, "scopes");
  args.token = text_field(loaded, "token");
  if (loaded.contains("realm_access")) args.realm_access = loaded.at("realm_access");
  if (loaded.contains("resource_access")) args.resource_access = loaded.at("resource_access");
  if (loaded.contains("groups")) args.groups = loaded.at("groups").get<std::vector<std::string>>();
  return args;
}

// The default configuration reads the environment, so it is built only when neither an issuer nor
// a configuration was given. An issuer that is present but empty is kept.
std::string issuer_of(const AuthTokenArgs& args) {
  if (args.iss) return *args.iss;
  return args.config ? args.config->KEYCLOAK_JWT_ISSUER : AuthConfig().KEYCLOAK_JWT_ISSUER;
}

}  // namespace

const CustomSchema& AuthTokenBaseSchema() {
  static const CustomSchema schema(base_fields());
  return schema;
}

// Extends a copy of the base fields, built once on the first call. Only preferred_username is
// required of the four additions: a token without roles or groups loads with empty ones.
const CustomSchema& AuthTokenKeycloakSchema() {
  static const CustomSchema schema([] {
    auto fields = base_fields();
    fields.push_back({"preferred_username", FieldKind::Text, true});
    fields.push_back({"realm_access", FieldKind::TextListMap, false, FieldValue::object()});
    fields.push_back({"resource_access", FieldKind::TextListMapMap, false, FieldValue::object()});
    fields.push_back({"groups", FieldKind::TextList, false, FieldValue::array()});
    return fields;
  }());
  return schema;
}

// An absent time becomes 0. The username is the preferred_username claim under a second name, so
// the two accessors agree on an AuthToken.
AuthTokenBaseFields::AuthTokenBaseFields(const AuthTokenArgs& args)
    : iat_(args.iat.value_or(0)),
      exp_(args.exp.value_or(0)),
      iss_(issuer_of(args)),
      sub_(args.sub.value_or("")),
      aud_(args.aud),
      azp_(args.azp),
      jti_(args.jti),
      token_(args.token),
      scopes_(args.scopes),
      username_(args.preferred_username.value_or("")) {
  register_field("sub", sub_);
  register_field("exp", exp_);
  register_field("iat", iat_);
  register_field("iss", iss_);
  register_field("username", username_);
  register_field("aud", aud_);
  register_field("azp", azp_);
  register_field("jti", jti_);
  register_field("scopes", scopes_);
  // The encoded token is registered with a different flag from the claims above because it is a
  // bearer credential.
  register_field("token", token_, false);
}

AuthTokenBaseFields::AuthTokenBaseFields(const FieldValue& loaded) : AuthTokenBaseFields(args_of(loaded)) {
}

AuthToken::AuthToken(const AuthTokenArgs& args) : AuthTokenBaseFields(args) {
  set_keycloak_fields(args.preferred_username.value_or(""), args.realm_access, args.resource_access, args.groups);
}

AuthToken::AuthToken(const FieldValue& loaded) : AuthToken(args_of(loaded)) {
}

// The order matters: the role tests below read realm_access_, so it must be assigned before the
// flags are computed, and each flag must be computed before it is registered.
void AuthToken::set_keycloak_fields(std::string preferred_username, FieldValue realm_access, FieldValue resource_access,
                                    std::vector<std::string> groups) {
  preferred_username_ = std::move(preferred_username);
  realm_access_ = std::move(realm_access);
  resource_access_ = std::move(resource_access);
  groups_ = std::move(groups);
  register_field("preferred_username", preferred_username_);
  register_field("realm_access", realm_access_);
  register_field("resource_access", resource_access_);
  register_field("groups", groups_);
  is_service_ = has_service_account_role();
  is_api_client_ = has_api_client_role();
  is_agent_ = has_agent_role();
  has_user_role_ = has_web_user_role();
  is_admin_ = has_web_admin_role();
  // Wider than has_user_role_: a token whose only realm role is the viewer's is human, yet has
  // neither the user nor the admin flag.
  is_human_ = is_user();
  register_field("is_service", is_service_);
  register_field("is_api_client", is_api_client_);
  register_field("is_agent", is_agent_);
  register_field("has_user_role", has_user_role_);
  register_field("is_admin", is_admin_);
  register_field("is_human", is_human_);
}

AuthToken AuthToken::load(const FieldValue& claims) {
  return AuthTokenKeycloakSchema().load<AuthToken>(claims);
}

std::vector<AuthToken> AuthToken::load_many(const FieldValue& claims_list) {
  return AuthTokenKeycloakSchema().load_many<AuthToken>(claims_list);
}

// This and the two file readers differ only in where the JSON comes from; all three hand it to
// load, so the same claims are demanded.
AuthToken AuthToken::loads(std::string_view json_text) {
  return load(parse_json_text(json_text));
}

AuthToken AuthToken::load_from_file(std::istream& in) {
  return load(read_json_stream(in));
}

AuthToken AuthToken::load_from_file_path(const std::filesystem::path& path) {
  return load(read_json_file(path));
}

// The other two overloads turn their enum values into texts and end here, so one lookup rule
// serves them all.
bool AuthToken::has_resource_role(std::string_view resource, std::string_view role) const {
  return roles_hold(resource_access_, resource, role);
}

bool AuthToken::has_resource_role(roles::Client resource, roles::ClientRole role) const {
  return has_resource_role(roles::value(resource), roles::value(role));
}

bool AuthToken::has_resource_role(std::string_view resource, roles::ClientRole role) const {
  return has_resource_role(resource, roles::value(role));
}

// This claim is one level shallower than resource_access: the "roles" list sits directly in it,
// with no client name in between, so roles_hold does not fit.
bool AuthToken::has_realm_role(std::string_view role) const {
  if (!realm_access_.is_object()) return false;
  const auto roles_list = realm_access_.find("roles");
  return roles_list != realm_access_.end() && list_holds(*roles_list, role);
}

bool AuthToken::has_realm_role(RealmRole role) const {
  return has_realm_role(roles::value(role));
}

// Works on a copy, so groups_ stays as it was. Groups "a" and "b" with sub "u1" give "a", "b",
// "u1"; a sub that is also a group appears twice.
std::vector<std::string> AuthToken::principals() const {
  std::vector<std::string> all = groups_;
  all.push_back(sub());
  return all;
}

bool AuthToken::has_principal_id(std::string_view id) const {
  const auto all = principals();
  return std::find(all.begin(), all.end(), id) != all.end();
}

// Keeps fractions of a second: exp 1000 at time 940.5 gives 59.5. A token built without exp counts
// from 0 and so shows as long expired.
double AuthToken::expiry_sec() const {
  return static_cast<double>(exp()) - now_seconds();
}

bool AuthToken::has_web_admin_role() const {
  return has_realm_role(RealmRole::WEB_ADMIN);
}

bool AuthToken::has_web_user_role() const {
  return has_realm_role(RealmRole::WEB_USER);
}

bool AuthToken::has_web_viewer_role() const {
  return has_realm_role(RealmRole::WEB_VIEWER);
}

bool AuthToken::is_user() const {
  return has_web_admin_role() || has_web_user_role() || has_web_viewer_role();
}

bool AuthToken::has_agent_role() const {
  return has_realm_role(RealmRole::QOR_AGENT);
}

bool AuthToken::has_api_client_role() const {
  return has_realm_role(RealmRole::API_CLIENT);
}

bool AuthToken::has_service_account_role() const {
  return has_realm_role(RealmRole::SERVICE_ACCOUNT);
}

// Looks for a role under one client in resource_access; a realm role of the same name does not
// count.
bool AuthToken::can_bypass_acl() const {
  return has_resource_role(roles::Client::QOR, roles::ClientRole::BYPASS_ACL);
}

}  // namespace qor::iam
