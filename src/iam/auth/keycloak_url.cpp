/*
 * Keeps the configuration and derives the base URL from it; a URL of just "/" becomes empty and is
 * refused.
 */
#include "iam/auth/keycloak_url.hpp"

#include <stdexcept>

namespace qor::iam {

KeycloakUrl::KeycloakUrl(std::optional<AuthConfig> config)
    : config_(config ? std::move(*config) : AuthConfig()), url_(config_.KEYCLOAK_BASE_URL) {
  if (!url_.empty() && url_.back() == '/') url_.pop_back();
  if (url_.empty()) throw std::invalid_argument("KeycloakUrl.__init__ requires a non-empty url.");
}

}  // namespace qor::iam
