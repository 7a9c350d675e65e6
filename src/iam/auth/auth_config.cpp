/*
 * Works out the identity service's URLs, the expected issuer, the audience and the keys from named
 * settings, environment variables and defaults. The AuthConfig constructor does the work; build
 * and from_token_url only fill the map of names it reads. A named token URL decides the realm and
 * the base; without one they are looked up separately. Realm and base come first, then the
 * frontend URL, then the issuer, and each step uses the earlier ones. ProcessSettings stands
 * apart: it is read from an environment alone, and process() keeps one copy.
 */
#include "iam/auth/auth_config.hpp"

#include "base/text.hpp"
#include "iam/auth/roles.hpp"

#include <cstdlib>
#include <stdexcept>

namespace qor::iam {
namespace {

// The scheme in lower case and every trailing "/" removed.
std::string normalize_base(std::string_view url) {
  std::string out(url);
  if (const auto colon = out.find("://"); colon != std::string::npos) {
    out = text::to_lower(out.substr(0, colon)) + out.substr(colon);
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// When the marker is absent, find gives npos and substr returns the whole text, so the caller gets
// an uncut URL, not an empty one.
std::string before(std::string_view text, std::string_view marker) {
  return std::string(text.substr(0, text.find(marker)));
}

// The process environment overlaid with the named settings.
class Variables {
 public:
  explicit Variables(const std::map<std::string, std::string>& named) : named_(named) {}
  // Looks in the overrides, then the named settings, then the environment. A named value that is
  // present but empty still wins and hides the variable.
  std::optional<std::string> get(const std::string& name) const {
    if (const auto found = overrides_.find(name); found != overrides_.end()) return found->second;
    if (const auto found = named_.find(name); found != named_.end()) return found->second;
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  }
  std::optional<std::string> named(const std::string& name) const {
    const auto found = named_.find(name);
    return found == named_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  std::optional<std::string> environment(const std::string& name) const {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  }
  void put(const std::string& name, std::string value) { overrides_[name] = std::move(value); }

 private:
  // Held by reference, so the map must outlive this object.
  const std::map<std::string, std::string>& named_;
  std::map<std::string, std::string> overrides_;
};

// Unlike get, this treats an empty named value as not given and goes on to the environment.
std::optional<std::string> named_else_environment(const Variables& vars, const std::string& name) {
  if (auto value = vars.named(name); value && !value->empty()) return value;
  return vars.environment(name);
}

// For "h/auth/realms/r1/protocol/openid-connect/token" the first cut leaves "h/auth/realms/r1",
// and skipping the 8 characters of "/realms/" gives "r1". Because the cut comes first, a
// "/realms/" that appears only after "/protocol" counts as missing.
std::string realm_from_token_url(const std::string& token_url) {
  const std::string cut = before(token_url, "/protocol");
  const auto start = cut.find("/realms/");
  if (start == std::string::npos)
    throw std::invalid_argument("The token URL '" + token_url + "' names no realm: it holds no \"/realms/\".");
  const std::string rest = cut.substr(start + 8);
  return before(rest, "/realms/");
}

}  // namespace

// The realm goes in as it stands, and the path must bring its own leading "/". An empty path gives
// the realm's own URL, which the constructor uses as the issuer.
std::string build_url(std::string_view base_url, std::string_view realm, std::string_view path) {
  std::string base = normalize_base(base_url);
  while (!base.empty() && base.front() == '/') base.erase(base.begin());
  return base + "/realms/" + std::string(realm) + std::string(path);
}

// A given map replaces the process environment entirely: a name missing from it is not looked up
// there.
ProcessSettings ProcessSettings::read(const Environment* process_env) {
  const auto get = [&](const char* name) -> std::optional<std::string> {
    if (process_env) {
      const auto found = process_env->find(name);
      return found == process_env->end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
  };
  // The fallback serves only an absent name; a variable set to nothing yields an empty text.
  const auto text_or = [&](const char* name, std::string_view fallback) {
    return get(name).value_or(std::string(fallback));
  };
  using roles::ServiceClient;
  using roles::value;
  ProcessSettings s;
  s.ACL_ENDPOINT = get("ACL_ENDPOINT");
  // A text that does not parse leaves the member at its own default, also 900.
  long long expiry = 900;
  if (const auto text = get("JWT_TOKEN_EXPIRY_SECONDS"); text && text::parse_int(*text, expiry)) {
    s.JWT_TOKEN_EXPIRY_SECONDS = static_cast<long>(expiry);
  }
  s.KEYCLOAK_WEB_CLIENT_ID = text_or("KEYCLOAK_WEB_CLIENT_ID", value(roles::UserAgentClients::WEB));
  s.KEYCLOAK_REDIRECT_URL = get("KEYCLOAK_REDIRECT_URL");
  s.AI_API_CLIENT_ID = text_or("AI_API_CLIENT_ID", value(ServiceClient::AI_API));
  s.EXEC_SERVICE_CLIENT_ID = text_or("EXEC_SERVICE_CLIENT_ID", value(ServiceClient::EXEC_SERVICE));
  s.MODELER_CLIENT_ID = text_or("MODELER_CLIENT_ID", value(ServiceClient::MODELER_SERVICE));
  s.NOTIFICATIONS_CLIENT_ID = text_or("NOTIFICATIONS_CLIENT_ID", value(ServiceClient::NOTIFICATIONS));
  s.SUT_CLIENT_ID = text_or("SUT_CLIENT_ID", value(ServiceClient::SUT));
  s.TEST_CONFIG_CLIENT_ID = text_or("TEST_CONFIG_CLIENT_ID", value(ServiceClient::TEST_CONFIG_SERVICE));
  s.KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID =
      text_or("KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID", value(ServiceClient::AGENT_REGISTRAR));
  s.API_CLIENTS_CLIENT_ID = text_or("API_CLIENTS_CLIENT_ID", value(ServiceClient::API_CLIENTS_SERVICE));
  s.AI_API_CLIENT_SECRET = get("AI_API_CLIENT_SECRET");
  s.EXEC_SERVICE_CLIENT_SECRET = get("EXEC_SERVICE_CLIENT_SECRET");
  s.MODELER_CLIENT_SECRET = get("MODELER_CLIENT_SECRET");
  s.NOTIFICATIONS_CLIENT_SECRET = get("NOTIFICATIONS_CLIENT_SECRET");
  s.SUT_CLIENT_SECRET = get("SUT_CLIENT_SECRET");
  s.TEST_CONFIG_CLIENT_SECRET = get("TEST_CONFIG_CLIENT_SECRET");
  s.KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET = get("KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET");
  s.API_CLIENTS_CLIENT_SECRET = get("API_CLIENTS_CLIENT_SECRET");
  s.INSTALLER_SECRET = get("INSTALLER_SECRET");
  return s;
}

const ProcessSettings& AuthConfig::process() {
  static const ProcessSettings settings = ProcessSettings::read();
  return settings;
}

AuthConfig::AuthConfig(const std::map<std::string, std::string>& named) {
  Variables vars(named);
  // Taken from the named settings alone: a KEYCLOAK_TOKEN_URL in the environment has no effect
  // here.
  const std::optional<std::string> token_url = vars.named("KEYCLOAK_TOKEN_URL");

  KEYCLOAK_PUBLIC_KEY = named_else_environment(vars, "KEYCLOAK_PUBLIC_KEY");
  KEYCLOAK_PRIVATE_KEY = named_else_environment(vars, "KEYCLOAK_PRIVATE_KEY");

  KEYCLOAK_REALM =
      token_url ? std::optional<std::string>(realm_from_token_url(*token_url)) : vars.get("KEYCLOAK_REALM");
  // An absent realm becomes an empty text just for building URLs; KEYCLOAK_REALM itself stays
  // nullopt.
  const std::string realm = KEYCLOAK_REALM.value_or("");

  if (token_url) {
    KEYCLOAK_BASE_URL = normalize_base(before(*token_url, "/realms/"));
  } else if (auto base = vars.get("KEYCLOAK_BASE_URL")) {
    KEYCLOAK_BASE_URL = normalize_base(*base);
  } else if (auto url = vars.get("KEYCLOAK_URL")) {
    KEYCLOAK_BASE_URL = normalize_base(*url);
  } else {
    KEYCLOAK_BASE_URL = normalize_base(DEFAULT_KEYCLOAK_URL);
  }
  // Lets get find the base URL whichever source it came from. The frontend fallback below
  // dereferences get's result even when a frontend URL is set, so without this line it would
  // dereference an empty optional whenever KEYCLOAK_BASE_URL was given nowhere.
  vars.put("KEYCLOAK_BASE_URL", KEYCLOAK_BASE_URL);

  KEYCLOAK_OIDC_URL = build_url(KEYCLOAK_BASE_URL, realm, "/protocol/openid-connect");
  KEYCLOAK_TOKEN_URL = KEYCLOAK_OIDC_URL + "/token";
  KEYCLOAK_CERT_URL = KEYCLOAK_OIDC_URL + "/certs";

  if (token_url) {
    KEYCLOAK_FRONTEND_URL = KEYCLOAK_BASE_URL;
  } else {
    KEYCLOAK_FRONTEND_URL = normalize_base(vars.get("KEYCLOAK_FRONTEND_URL").value_or(*vars.get("KEYCLOAK_BASE_URL")));
  }
  KEYCLOAK_FRONTEND_TOKEN_URL = build_url(KEYCLOAK_FRONTEND_URL, realm, "/protocol/openid-connect/token");

  // An explicit issuer wins even over a token URL; an empty one counts as not given.
  if (auto issuer = vars.get("KEYCLOAK_JWT_ISSUER"); issuer && !issuer->empty()) {
    KEYCLOAK_JWT_ISSUER = *issuer;
  } else if (token_url) {
    // Does not pass through normalize_base, so the issuer keeps the token URL's own spelling,
    // scheme included.
    KEYCLOAK_JWT_ISSUER = before(*token_url, "/protocol");
  } else {
    KEYCLOAK_JWT_ISSUER = build_url(KEYCLOAK_FRONTEND_URL, realm, "");
  }

  KEYCLOAK_AUDIENCE = named_else_environment(vars, "KEYCLOAK_AUDIENCE").value_or("qor");
}

// Absent arguments stay out of the map, so the environment may still supply them. The audience is
// entered in every case, so the environment's value is used only when an empty one is passed.
AuthConfig AuthConfig::build(std::optional<std::string> base_url, std::optional<std::string> realm,
                             std::optional<std::string> frontend_url, std::optional<std::string> jwt_issuer,
                             std::optional<std::string> public_key, std::optional<std::string> private_key,
                             std::string audience) {
  std::map<std::string, std::string> named;
  const auto put = [&](const char* name, std::optional<std::string>& value) {
    if (value) named[name] = std::move(*value);
  };
  put("KEYCLOAK_BASE_URL", base_url);
  put("KEYCLOAK_REALM", realm);
  put("KEYCLOAK_FRONTEND_URL", frontend_url);
  put("KEYCLOAK_JWT_ISSUER", jwt_issuer);
  put("KEYCLOAK_PUBLIC_KEY", public_key);
  put("KEYCLOAK_PRIVATE_KEY", private_key);
  named["KEYCLOAK_AUDIENCE"] = std::move(audience);
  return AuthConfig(named);
}

// An absent issuer lets the environment's KEYCLOAK_JWT_ISSUER win. An empty one hides that
// variable, so the issuer is cut from the token URL.
AuthConfig AuthConfig::from_token_url(const std::string& token_url, std::optional<std::string> jwt_issuer) {
  std::map<std::string, std::string> named{{"KEYCLOAK_TOKEN_URL", token_url}};
  if (jwt_issuer) named["KEYCLOAK_JWT_ISSUER"] = *jwt_issuer;
  return AuthConfig(named);
}

}  // namespace qor::iam
