#pragma once
// The login's token check: obtain a token for the execution environment's client and have the
// QOR server accept it. Shared by the login frame and the headless run.

#include "iam/auth/token_manager.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qor::iam {

class TokenValidationException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// GET "{http|https}://{server}/ai/auth" with the token as bearer. Returns when the server
// answers below 400. Throws TokenValidationException: "SSL error: {}" (TLS failure), "Unable to
// connect to server at {}" (no connection), "Invalid token" (401), "Auth endpoint not found"
// (404); other error statuses throw utils::HttpError; a bad certificate text throws SslError.
void verify_token(const std::string& server, bool is_ssl, const std::string& token, bool verify_ssl = true,
                  const std::optional<std::string>& certificate = std::nullopt);

// A lazy client-credentials token manager whose token the server at qor_host_url has accepted.
// Failures: TokenValidationException "Failed to verify token: {}" whose cause is either
// "Failed to obtain token for agent with id: [{client id}]" (holding the precise reason as its
// cause) or the error that kept the configuration or TLS settings from being made.
std::shared_ptr<TokenManager> obtain_keycloak_authenticator(const std::string& agent_client,
                                                            const std::string& agent_secret,
                                                            const std::string& token_url,
                                                            const std::string& qor_host_url, bool verify_ssl,
                                                            const std::optional<std::string>& certificate,
                                                            HttpArgs http_args = {});

}  // namespace qor::iam
