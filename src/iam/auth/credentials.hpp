#pragma once
// What a client presents to the identity service's token endpoint: user name and password, or
// client id and client secret, and the realm whose endpoint is called. Immutable once made.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qor::iam {

// Variable name to value; replaces the process environment where a function takes one.
using Environment = std::map<std::string, std::string>;

class Credentials {
 public:
  static constexpr std::string_view ADMIN_CLIENT_ID = "admin-cli";
  static constexpr std::string_view MASTER_REALM = "master";
  static constexpr std::string_view KEYCLOAK_WEB_CLIENT_ID = "qor:user_agent:web";

  // Throws std::invalid_argument when neither a client id nor a user name is given, or neither
  // a password nor a client secret.
  explicit Credentials(std::optional<std::string> username = std::nullopt,
                       std::optional<std::string> password = std::nullopt,
                       std::optional<std::string> realm = std::string(MASTER_REALM),
                       std::string client_id = std::string(ADMIN_CLIENT_ID),
                       std::optional<std::string> client_secret_key = std::nullopt);

  // The identity administrator: "KC_ADMIN_USER" / "KC_ADMIN_PASSWORD" unless given, realm "master".
  static Credentials kc_admin(std::optional<std::string> username = std::nullopt,
                              std::optional<std::string> password = std::nullopt,
                              std::optional<std::string> client_id = std::nullopt,
                              const Environment* process_env = nullptr);
  // A person of a realm: realm from the argument or "KEYCLOAK_REALM"; the web client's id.
  static Credentials realm_user(std::string username, std::string password,
                                std::optional<std::string> realm = std::nullopt,
                                std::optional<std::string> client_id = std::nullopt,
                                const Environment* process_env = nullptr);
  // A service account (the agent's): client id and secret, realm from the argument or
  // "KEYCLOAK_REALM".
  static Credentials service(std::string client_id, std::optional<std::string> client_secret_key,
                             std::optional<std::string> realm = std::nullopt, const Environment* process_env = nullptr);

  const std::optional<std::string>& username() const { return username_; }
  const std::optional<std::string>& password() const { return password_; }
  const std::optional<std::string>& realm() const { return realm_; }
  const std::string& client_id() const { return client_id_; }
  const std::optional<std::string>& client_secret_key() const { return client_secret_key_; }

  bool is_client_credentials() const;
  // Whether these credentials can be used for the grant type ("password",
  // "authorization_code", "client_credentials").
  bool suitable_for(std::string_view grant_type) const;

  // Writes user name and password into process_env as "KC_ADMIN_USER" / "KC_ADMIN_PASSWORD",
  // taking missing ones from defaults. Throws std::invalid_argument (process_env unchanged).
  void to_env_vars_for_password_grant(Environment& process_env, const Environment* defaults = nullptr) const;

  // The form used in log lines; password and secret appear only as "[Sensitive]" / "[Not set]".
  std::string to_string() const;

 private:
  std::optional<std::string> username_;
  std::optional<std::string> password_;
  std::optional<std::string> realm_;
  std::string client_id_;
  std::optional<std::string> client_secret_key_;
};

}  // namespace qor::iam
