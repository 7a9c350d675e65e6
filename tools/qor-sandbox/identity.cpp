/*
 * Plays the part of an OpenID Connect realm: it issues signed tokens, publishes the key that
 * verifies them and supplies the guards that other routes check tokens with. A token request goes
 * through token(), which authenticates the client and picks the grant, and then issue(), which
 * signs the answer and records any refresh token. Settings, key, sessions and refresh tokens share
 * one mutex, as requests and update() both touch them. set_base_url() has to run before tokens are
 * issued or checked, because the issuer and the guards are built from that URL.
 */
#include "identity.hpp"

#include "signing_key.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "iam/auth/roles.hpp"
#include "iam/auth/test_token.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace qor::sandbox {
namespace {

long now_seconds() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The 32 random bytes become 43 characters of URL-safe base64. The result carries no data of its
// own; its meaning lies in the record issue() stores under it.
std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return base64::encode_urlsafe_unpadded(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// {"qor": {"roles": [...]}, ...}: each client role under the client that owns it.
json::Json resource_access_of(const std::vector<std::string>& client_roles) {
  json::Json access = json::Json::object();
  for (const auto& role : client_roles) {
    // A role the enum does not know is filed under the text before its first colon, so "shop:view"
    // goes under "shop"; without a colon the whole role serves as the client name.
    const auto member = iam::roles::from_value<iam::roles::ClientRole>(role);
    const std::string client = member ? std::string(iam::roles::client_id(*member)) : role.substr(0, role.find(':'));
    access[client]["roles"].push_back(role);
  }
  return access;
}

Response oauth_error(int status, std::string_view error, std::string_view description) {
  return Response::json(status, json::Json{{"error", error}, {"error_description", description}});
}

// Compares only the start, so a parameter such as "; charset=UTF-8" after the type is accepted.
bool is_form(const Request& request) {
  const auto type = request.header("Content-Type");
  return type && text::to_lower(*type).starts_with("application/x-www-form-urlencoded");
}

// Client id and secret from the form, or from HTTP Basic authentication.
std::pair<std::string, std::optional<std::string>> client_of(const Request& request, const Fields& form) {
  if (const auto authorization = request.header("Authorization")) {
    const std::string_view value = text::trim(*authorization);
    if (value.size() > 6 && text::to_lower(value.substr(0, 6)) == "basic ") {
      try {
        const std::string pair = base64::decode(text::trim(value.substr(6)));
        const auto colon = pair.find(':');
        // Split before percent-decoding, so an encoded colon can be part of either half:
        // "app:s%3A1" gives the id "app" and the secret "s:1". Without a colon, or with broken
        // base64, the form fields decide instead.
        if (colon != std::string::npos)
          return {percent_decode(pair.substr(0, colon), true), percent_decode(pair.substr(colon + 1), true)};
      } catch (const base64::DecodeError&) {
      }
    }
  }
  return {find_field(form, "client_id").value_or(""), find_field(form, "client_secret")};
}

}  // namespace

std::vector<std::string> default_client_roles() {
  using iam::roles::ClientRole;
  return {std::string(iam::roles::value(ClientRole::ASSET_VIEW)),
          std::string(iam::roles::value(ClientRole::ASSET_MANAGE))};
}

// Each initializer reads an earlier member, so settings_ must be declared before key_, and key_
// before private_pem_. The key may come from a file and stay the same between runs, but its id is
// made anew for each Identity.
Identity::Identity(IdentitySettings settings)
    : settings_(std::move(settings)),
      key_(settings_.signing_key_file ? load_or_create_signing_key(*settings_.signing_key_file)
                                      : iam::RsaKey::generate(2048)),
      key_id_(uuid::uuid4()),
      private_pem_(key_.private_pem()) {
}

void Identity::set_base_url(std::string base_url) {
  std::lock_guard lock(mutex_);
  base_url_ = std::move(base_url);
  install_guards();
}

// Call with the mutex held. The guards are set up from the base URL, the realm and the public key,
// so this must run again whenever one of them changes, as set_base_url() and update() do.
void Identity::install_guards() {
  // The guards verify with the realm's own public key: no request to ourselves for the key set.
  iam::initialize_policy_enforcer(application_, "qor",
                                  {{"KEYCLOAK_BASE_URL", base_url_},
                                   {"KEYCLOAK_REALM", settings_.realm},
                                   {"KEYCLOAK_JWT_ISSUER", base_url_ + "/realms/" + settings_.realm},
                                   {"KEYCLOAK_PUBLIC_KEY", key_.public_pem()}});
}

// Returned by value, so a caller can check a token without holding the mutex.
iam::WebApplication Identity::application() const {
  std::lock_guard lock(mutex_);
  return application_;
}

std::string Identity::issuer() const {
  std::lock_guard lock(mutex_);
  return base_url_ + "/realms/" + settings_.realm;
}

// Takes no lock itself, since issuer() does. Code that already holds the mutex, such as issue(),
// puts the issuer text together on its own instead of calling these two.
std::string Identity::token_url() const {
  return issuer() + "/protocol/openid-connect/token";
}

void Identity::register_routes(Router& router) {
  router.add("POST", "/realms/{realm}/protocol/openid-connect/token",
             [this](const Request& request, const PathParams& params) { return token(request, params); });
  router.add("GET", "/realms/{realm}/protocol/openid-connect/certs", [this](const Request&, const PathParams& params) {
    std::lock_guard lock(mutex_);
    if (params.at("realm") != settings_.realm) return Response::json(404, {{"error", "Realm does not exist"}});
    // The id must equal the one issue() puts into its tokens, since that is how a client finds the
    // right key in the set. Only the current key is listed, so after a rotation the previous one
    // is gone from here.
    json::Json jwk{{"kid", key_id_}, {"alg", "RS256"}, {"use", "sig"}};
    jwk.update(key_.public_jwk());
    return Response::json(200, json::Json{{"keys", json::Json::array({jwk})}});
  });
  router.add("GET", "/realms/{realm}", [this](const Request&, const PathParams& params) {
    std::lock_guard lock(mutex_);
    if (params.at("realm") != settings_.realm) return Response::json(404, {{"error", "Realm does not exist"}});
    return Response::json(
        200, json::Json{{"realm", settings_.realm},
                        {"public_key", key_.public_der_base64()},
                        {"token-service", base_url_ + "/realms/" + settings_.realm + "/protocol/openid-connect"}});
  });
  router.add("GET", "/ai/auth",
             guarded(iam::ValidateToken{}, [](const Request&, const PathParams&, const iam::AuthToken& token) {
               return Response::json(200, json::Json{{"detail", "Token is valid"}, {"sub", token.sub()}});
             }));
}

std::variant<iam::AuthToken, Response> Identity::check(const Request& request, const Guard& guard) const {
  return pass_guard(guard, request, application());
}

// The application is fetched through a lambda rather than captured, so a handler registered early
// can still see guards installed later by set_base_url() or a key rotation. The lambda keeps a
// pointer to this object, which must therefore outlive the handler.
Handler Identity::guarded(Guard guard, TokenHandler handler) const {
  return sandbox::guarded(
      std::move(guard), [this] { return application(); }, std::move(handler));
}

// Call with the mutex held, and do not keep the pointer after releasing it: update() replaces the
// settings that it points into.
const ClientAccount* Identity::find_client(const std::string& id) const {
  for (const auto& client : settings_.clients) {
    if (client.id == id) return &client;
  }
  return nullptr;
}

// Checks the realm, the content type and the client before it looks at the grant. The mutex is
// held to the end, so update() cannot change the key or end a session between these checks and the
// signing in issue().
Response Identity::token(const Request& request, const PathParams& params) {
  std::lock_guard lock(mutex_);
  if (params.at("realm") != settings_.realm) return Response::json(404, {{"error", "Realm does not exist"}});
  if (!is_form(request)) return oauth_error(400, "invalid_request", "Content-Type must be a form");
  const Fields form = request.form();
  const std::string grant_type = find_field(form, "grant_type").value_or("");
  const auto [client_id, secret] = client_of(request, form);
  const auto scopes = text::split(find_field(form, "scope").value_or(""), " ");
  const bool openid = std::find(scopes.begin(), scopes.end(), "openid") != scopes.end();

  const ClientAccount* client = find_client(client_id);
  if (!client) return oauth_error(401, "unauthorized_client", "Invalid client or Invalid client credentials");
  // A client without a configured secret is public and is accepted on its id alone. For a
  // confidential one a missing secret compares unequal to the configured one and is refused like a
  // wrong one.
  const bool confidential = !client->secret.empty();
  if (confidential && secret != client->secret)
    return oauth_error(401, "unauthorized_client", "Invalid client or Invalid client credentials");

  if (grant_type == "client_credentials") {
    if (!confidential)
      return oauth_error(401, "unauthorized_client", "Public client not allowed to retrieve service account");
    // Each grant opens a session of its own. Its id goes into the tokens and the refresh record,
    // which lets update() end it later.
    const std::string session_id = uuid::uuid4();
    sessions_[session_id] = true;
    return issue(client_id, "service-account-" + client_id, "service-account-" + client_id, session_id,
                 settings_.refresh_with_client_credentials, openid, true, client->roles);
  }
  if (grant_type == "password") {
    const std::string username = find_field(form, "username").value_or("");
    const std::string password = find_field(form, "password").value_or("");
    for (const auto& user : settings_.users) {
      // An account with an empty password can never log in. An unknown name and a wrong password
      // get the same answer.
      if (user.name == username && user.password == password && !password.empty()) {
        const std::string session_id = uuid::uuid4();
        sessions_[session_id] = true;
        return issue(client_id, "user-" + username, username, session_id, true, openid, false, default_client_roles());
      }
    }
    return oauth_error(401, "invalid_grant", "Invalid user credentials");
  }
  if (grant_type == "refresh_token") {
    const auto found = refresh_tokens_.find(find_field(form, "refresh_token").value_or(""));
    // A token issued at second 1000 with a lifetime of 60 works through 1059 and is refused from
    // 1060 on.
    if (found == refresh_tokens_.end() || found->second.expires_at <= now_seconds())
      return oauth_error(400, "invalid_grant", "Token is not active");
    // Copied, so that the values passed on do not depend on the table to which issue() adds the
    // next token.
    const RefreshRecord record = found->second;
    if (record.client_id != client_id)
      return oauth_error(400, "invalid_grant", "Invalid refresh token. Token client and authorized client don't match");
    // A session id with no entry reads as false here and so counts as ended.
    if (!sessions_[record.session_id]) return oauth_error(400, "invalid_grant", "Session not active");
    // The new tokens keep the subject, session and roles of the first login, and "openid" once
    // granted stays granted. Whether this is a service account is read from the subject's prefix,
    // which the client_credentials branch sets; a user's subject starts with "user-".
    return issue(client_id, record.subject, record.username, record.session_id, true, openid || record.openid,
                 record.subject.starts_with("service-account-"), record.client_roles);
  }
  return oauth_error(400, "unsupported_grant_type", "Unsupported grant_type");
}

// Call with the mutex held: it reads the key and settings and adds to refresh_tokens_. The caller
// must have authenticated the client and marked the session active.
Response Identity::issue(const std::string& client_id, const std::string& subject, const std::string& username,
                         const std::string& session_id, bool with_refresh, bool openid, bool service_account,
                         const std::vector<std::string>& client_roles) {
  // Read once, so that the tokens' issue time and the refresh token's expiry count from the same
  // second.
  const long now = now_seconds();
  const std::string issuer_text = base_url_ + "/realms/" + settings_.realm;
  const std::string scope = openid ? "openid profile email" : "profile email";
  iam::TokenDraft access{.username = username,
                         .is_agent = service_account,
                         .private_key = private_pem_,
                         .issue_time = static_cast<double>(now),
                         .issuer = issuer_text,
                         .duration = settings_.token_lifetime,
                         .resource_access = resource_access_of(client_roles),
                         .azp = client_id,
                         .sub = subject,
                         .scope = scope,
                         .key_id = key_id_,
                         .extra_claims = {{"sid", session_id}}};
  json::Json reply{{"access_token", iam::create_rs256_token(access)},
                   {"expires_in", settings_.token_lifetime},
                   {"refresh_expires_in", with_refresh ? settings_.refresh_token_lifetime : 0}};
  if (with_refresh) {
    const std::string refresh = random_token();
    // The expiry is fixed now, so a lifetime changed later through update() affects only tokens
    // issued after it.
    refresh_tokens_[refresh] = RefreshRecord{
        client_id, subject, username, session_id, now + settings_.refresh_token_lifetime, openid, client_roles};
    reply["refresh_token"] = refresh;
  }
  reply["token_type"] = "Bearer";
  if (openid) {
    // An ID token speaks to the client itself, not to the services.
    iam::TokenDraft id = access;
    id.audience = client_id;
    id.resource_access = json::Json::object();
    id.extra_claims["typ"] = "ID";
    reply["id_token"] = iam::create_rs256_token(id);
  }
  reply["not-before-policy"] = 0;
  reply["session_state"] = session_id;
  reply["scope"] = scope;
  return Response::json(200, reply);
}

// Clients are listed by id only; their secrets and the user accounts are left out.
json::Json Identity::settings_json() const {
  std::lock_guard lock(mutex_);
  json::Json clients = json::Json::array();
  for (const auto& client : settings_.clients) clients.push_back(client.id);
  return json::Json{{"realm", settings_.realm},
                    {"kid", key_id_},
                    {"clients", clients},
                    {"token_lifetime", settings_.token_lifetime},
                    {"refresh_token_lifetime", settings_.refresh_token_lifetime},
                    {"refresh_with_client_credentials", settings_.refresh_with_client_credentials}};
}

void Identity::update(const json::Json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("identity settings must be a JSON object");
  // Made before the lock: a key takes a while.
  std::optional<iam::RsaKey> new_key;
  if (changes.value("rotate_key", false)) new_key = iam::RsaKey::generate(2048);
  std::lock_guard lock(mutex_);
  // Changed as a copy, so a value of the wrong type in one of these members leaves all the current
  // settings as they were.
  IdentitySettings next = settings_;
  try {
    if (changes.contains("token_lifetime")) next.token_lifetime = changes.at("token_lifetime").get<long>();
    if (changes.contains("refresh_token_lifetime"))
      next.refresh_token_lifetime = changes.at("refresh_token_lifetime").get<long>();
    if (changes.contains("refresh_with_client_credentials"))
      next.refresh_with_client_credentials = changes.at("refresh_with_client_credentials").get<bool>();
  } catch (const json::Json::exception& error) {
    throw std::invalid_argument(std::string("bad identity settings: ") + error.what());
  }
  settings_ = std::move(next);
  if (changes.value("end_sessions", false)) {
    // The entries stay and are marked inactive, so a refresh within such a session answers
    // "Session not active". Later logins open new sessions and are not affected.
    for (auto& [id, active] : sessions_) active = false;
  }
  // Key, id and PEM text must change together under the lock, or issue() would sign with one key
  // and name another. The guards come last because they take the public key from key_. Refresh
  // tokens are looked up rather than verified by signature, so they outlive the rotation.
  if (new_key) {
    key_ = *new_key;
    key_id_ = uuid::uuid4();
    private_pem_ = key_.private_pem();
    install_guards();
  }
}

}  // namespace qor::sandbox
