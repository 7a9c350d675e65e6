#pragma once
// The identity service's address as the library reaches it.

#include "iam/auth/auth_config.hpp"

#include <optional>
#include <string>

namespace qor::iam {

class KeycloakUrl {
 public:
  // A default configuration when none is given. Throws std::invalid_argument when the base URL
  // is empty.
  explicit KeycloakUrl(std::optional<AuthConfig> config = std::nullopt);
  virtual ~KeycloakUrl() = default;

  const AuthConfig& config() const { return config_; }
  // KEYCLOAK_BASE_URL without one trailing "/".
  const std::string& url() const { return url_; }

 private:
  AuthConfig config_;
  std::string url_;
};

}  // namespace qor::iam
