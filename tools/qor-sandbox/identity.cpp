#include "identity.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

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

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string text = base64::encode_urlsafe(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

Response oauth_error(int status, std::string_view error, std::string_view description) {
  return Response::json(status, json::Json{{"error", error}, {"error_description", description}});
}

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
        if (colon != std::string::npos)
          return {percent_decode(pair.substr(0, colon), true), percent_decode(pair.substr(colon + 1), true)};
      } catch (const base64::DecodeError&) {
      }
    }
  }
  return {find_field(form, "client_id").value_or(""), find_field(form, "client_secret")};
}

}  // namespace

Identity::Identity(IdentitySettings settings) : settings_(std::move(settings)) {
}

void Identity::set_base_url(std::string base_url) {
  std::lock_guard lock(mutex_);
  base_url_ = std::move(base_url);
}

std::string Identity::issuer() const {
  std::lock_guard lock(mutex_);
  return base_url_ + "/realms/" + settings_.realm;
}

std::string Identity::token_url() const {
  return issuer() + "/protocol/openid-connect/token";
}

void Identity::register_routes(Router& router) {
  router.add("POST", "/realms/{realm}/protocol/openid-connect/token",
             [this](const Request& request, const PathParams& params) { return token(request, params); });
  router.add("GET", "/realms/{realm}/protocol/openid-connect/certs", [this](const Request&, const PathParams& params) {
    if (params.at("realm") != settings_.realm) return Response::json(404, {{"error", "Realm does not exist"}});
    return Response::json(200, signer_.jwks());
  });
  router.add("GET", "/realms/{realm}", [this](const Request&, const PathParams& params) {
    if (params.at("realm") != settings_.realm) return Response::json(404, {{"error", "Realm does not exist"}});
    return Response::json(200, json::Json{{"realm", settings_.realm},
                                          {"public_key", signer_.public_key_base64()},
                                          {"token-service", issuer() + "/protocol/openid-connect"}});
  });
  router.add("GET", "/ai/auth", [this](const Request& request, const PathParams&) { return auth_check(request); });
}

const ClientAccount* Identity::find_client(const std::string& id) const {
  for (const auto& client : settings_.clients) {
    if (client.id == id) return &client;
  }
  return nullptr;
}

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
  const bool confidential = !client->secret.empty();
  if (confidential && secret != client->secret)
    return oauth_error(401, "unauthorized_client", "Invalid client or Invalid client credentials");

  if (grant_type == "client_credentials") {
    if (!confidential)
      return oauth_error(401, "unauthorized_client", "Public client not allowed to retrieve service account");
    const std::string session_id = uuid::uuid4();
    sessions_[session_id] = true;
    return issue(client_id, "service-account-" + client_id, "service-account-" + client_id, session_id,
                 settings_.refresh_with_client_credentials, openid, true);
  }
  if (grant_type == "password") {
    const std::string username = find_field(form, "username").value_or("");
    const std::string password = find_field(form, "password").value_or("");
    for (const auto& user : settings_.users) {
      if (user.name == username && user.password == password && !password.empty()) {
        const std::string session_id = uuid::uuid4();
        sessions_[session_id] = true;
        return issue(client_id, "user-" + username, username, session_id, true, openid, false);
      }
    }
    return oauth_error(401, "invalid_grant", "Invalid user credentials");
  }
  if (grant_type == "refresh_token") {
    const auto found = refresh_tokens_.find(find_field(form, "refresh_token").value_or(""));
    if (found == refresh_tokens_.end() || found->second.expires_at <= now_seconds())
      return oauth_error(400, "invalid_grant", "Token is not active");
    const RefreshRecord record = found->second;
    if (record.client_id != client_id)
      return oauth_error(400, "invalid_grant", "Invalid refresh token. Token client and authorized client don't match");
    if (!sessions_[record.session_id]) return oauth_error(400, "invalid_grant", "Session not active");
    return issue(client_id, record.subject, record.username, record.session_id, true, openid || record.openid,
                 record.subject.starts_with("service-account-"));
  }
  return oauth_error(400, "unsupported_grant_type", "Unsupported grant_type");
}

Response Identity::issue(const std::string& client_id, const std::string& subject, const std::string& username,
                         const std::string& session_id, bool with_refresh, bool openid, bool service_account) {
  const long now = now_seconds();
  const std::string issuer_text = base_url_ + "/realms/" + settings_.realm;
  json::Json roles = service_account ? json::Json::array({"realm_role:qor:qor_agent", "realm_role:qor:service_account"})
                                     : json::Json::array({"qor:user"});
  roles.push_back("offline_access");
  roles.push_back("uma_authorization");
  const json::Json access_claims{{"exp", now + settings_.token_lifetime},
                                 {"iat", now},
                                 {"jti", uuid::uuid4()},
                                 {"iss", issuer_text},
                                 {"aud", "qor"},
                                 {"sub", subject},
                                 {"typ", "Bearer"},
                                 {"azp", client_id},
                                 {"sid", session_id},
                                 {"scope", openid ? "openid profile email" : "profile email"},
                                 {"preferred_username", username},
                                 {"realm_access", {{"roles", roles}}},
                                 {"resource_access", json::Json::object()}};
  json::Json reply{{"access_token", signer_.sign(access_claims)},
                   {"expires_in", settings_.token_lifetime},
                   {"refresh_expires_in", with_refresh ? settings_.refresh_token_lifetime : 0}};
  if (with_refresh) {
    const std::string refresh = random_token();
    refresh_tokens_[refresh] =
        RefreshRecord{client_id, subject, username, session_id, now + settings_.refresh_token_lifetime, openid};
    reply["refresh_token"] = refresh;
  }
  reply["token_type"] = "Bearer";
  if (openid) {
    reply["id_token"] = signer_.sign(json::Json{{"exp", now + settings_.token_lifetime},
                                                {"iat", now},
                                                {"jti", uuid::uuid4()},
                                                {"iss", issuer_text},
                                                {"aud", client_id},
                                                {"sub", subject},
                                                {"typ", "ID"},
                                                {"azp", client_id},
                                                {"sid", session_id},
                                                {"preferred_username", username}});
  }
  reply["not-before-policy"] = 0;
  reply["session_state"] = session_id;
  reply["scope"] = openid ? "openid profile email" : "profile email";
  return Response::json(200, reply);
}

std::optional<json::Json> Identity::authenticate(const Request& request) const {
  const std::string token = request.bearer_token();
  if (token.empty()) return std::nullopt;
  auto claims = signer_.verify(token);
  if (!claims) return std::nullopt;
  const auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number() || exp->get<double>() <= static_cast<double>(now_seconds()))
    return std::nullopt;
  if (claims->value("typ", "") != "Bearer" || claims->value("iss", "") != issuer()) return std::nullopt;
  return claims;
}

Response Identity::auth_check(const Request& request) const {
  const auto claims = authenticate(request);
  if (!claims) return Response::detail(401, "Invalid token");
  return Response::json(200, json::Json{{"detail", "Token is valid"}, {"sub", claims->value("sub", "")}});
}

json::Json Identity::settings_json() const {
  std::lock_guard lock(mutex_);
  json::Json clients = json::Json::array();
  for (const auto& client : settings_.clients) clients.push_back(client.id);
  return json::Json{{"realm", settings_.realm},
                    {"clients", clients},
                    {"token_lifetime", settings_.token_lifetime},
                    {"refresh_token_lifetime", settings_.refresh_token_lifetime},
                    {"refresh_with_client_credentials", settings_.refresh_with_client_credentials}};
}

void Identity::update(const json::Json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("identity settings must be a JSON object");
  std::lock_guard lock(mutex_);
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
    for (auto& [id, active] : sessions_) active = false;
  }
}

}  // namespace qor::sandbox
