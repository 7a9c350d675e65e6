#pragma once
// Where the identity service is and what its tokens must look like. Every URL the library
// calls is derived here, once, when a configuration is made; a configuration never changes
// afterwards and may be shared by threads.

#include "iam/auth/credentials.hpp"

#include <map>
#include <optional>
#include <string>

namespace qor::iam {

// "{base_url}/realms/{realm}{path}", the base URL's scheme in lower case and its leading and
// trailing "/" removed.
std::string build_url(std::string_view base_url, std::string_view realm, std::string_view path);

// Settings read from the environment once, the first time they are asked for, and then fixed
// for the life of the process. They serve the platform's services that share this library.
struct ProcessSettings {
  std::optional<std::string> ACL_ENDPOINT;
  long JWT_TOKEN_EXPIRY_SECONDS = 900;
  std::string KEYCLOAK_WEB_CLIENT_ID;
  std::optional<std::string> KEYCLOAK_REDIRECT_URL;
  std::string AI_API_CLIENT_ID;
  std::string EXEC_SERVICE_CLIENT_ID;
  std::string MODELER_CLIENT_ID;
  std::string NOTIFICATIONS_CLIENT_ID;
  std::string SUT_CLIENT_ID;
  std::string TEST_CONFIG_CLIENT_ID;
  std::string KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID;
  std::string API_CLIENTS_CLIENT_ID;
  std::optional<std::string> AI_API_CLIENT_SECRET;
  std::optional<std::string> EXEC_SERVICE_CLIENT_SECRET;
  std::optional<std::string> MODELER_CLIENT_SECRET;
  std::optional<std::string> NOTIFICATIONS_CLIENT_SECRET;
  std::optional<std::string> SUT_CLIENT_SECRET;
  std::optional<std::string> TEST_CONFIG_CLIENT_SECRET;
  std::optional<std::string> KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET;
  std::optional<std::string> API_CLIENTS_CLIENT_SECRET;
  std::optional<std::string> INSTALLER_SECRET;

  // The values of this environment (the process's when none is given), defaults for the absent.
  static ProcessSettings read(const Environment* process_env = nullptr);
};

class AuthConfig {
 public:
  // Named settings (instance setting names, "KEYCLOAK_TOKEN_URL", "KEYCLOAK_URL", ...) shadow
  // environment variables of the same name. Throws std::invalid_argument when a given token URL
  // holds no "/realms/".
  explicit AuthConfig(const std::map<std::string, std::string>& named = {});

  static AuthConfig build(std::optional<std::string> base_url = std::nullopt,
                          std::optional<std::string> realm = std::nullopt,
                          std::optional<std::string> frontend_url = std::nullopt,
                          std::optional<std::string> jwt_issuer = std::nullopt,
                          std::optional<std::string> public_key = std::nullopt,
                          std::optional<std::string> private_key = std::nullopt, std::string audience = "qor");

  // The only way the agent makes a configuration: from its execution environment's token URL.
  static AuthConfig from_token_url(const std::string& token_url, std::optional<std::string> jwt_issuer = std::nullopt);

  // The process-wide settings, read once.
  static const ProcessSettings& process();

  std::string KEYCLOAK_BASE_URL;
  std::optional<std::string> KEYCLOAK_REALM;
  std::string KEYCLOAK_OIDC_URL;
  std::string KEYCLOAK_TOKEN_URL;
  std::string KEYCLOAK_CERT_URL;
  std::string KEYCLOAK_FRONTEND_URL;
  std::string KEYCLOAK_FRONTEND_TOKEN_URL;
  std::string KEYCLOAK_JWT_ISSUER;
  std::optional<std::string> KEYCLOAK_PUBLIC_KEY;
  std::optional<std::string> KEYCLOAK_PRIVATE_KEY;
  std::string KEYCLOAK_AUDIENCE;

  // Scheme, host, port and path prefix of the built-in default; only the host is our choice.
  static constexpr std::string_view DEFAULT_KEYCLOAK_URL = "http://keycloak:4652/auth/";
};

}  // namespace qor::iam
