/*
 * Proves at login that a client's credentials work and that the server accepts the resulting
 * token. obtain_keycloak_authenticator derives the identity settings from the token URL, builds a
 * client-credentials manager, takes a token from it and passes that to verify_token, which makes
 * one authenticated GET. Only after that succeeds does the caller get the manager. Failures on
 * this path are wrapped in layers, each holding the one below as its nested cause.
 */
#include "iam/auth/token_verifier.hpp"

#include "base/log.hpp"
#include "utils/connection_warnings.hpp"
#include "utils/http_error.hpp"
#include "utils/http_session.hpp"
#include "utils/url.hpp"

#include <fmt/format.h>

namespace qor::iam {
namespace {

// The server is given no time limit of its own; a check that hangs would hold the login.
constexpr utils::Seconds CHECK_TIMEOUT{30};

}  // namespace

void verify_token(const std::string& server, bool is_ssl, const std::string& token, bool verify_ssl,
                  const std::optional<std::string>& certificate) {
  const std::string address = fmt::format("{}://{}", is_ssl ? "https" : "http", server);
  log::get()->info("Verifying token against server {}", address);
  // Made outside the try block, so an error from building the session reaches the caller as it is.
  const auto session = utils::create_requests_session(verify_ssl, certificate);
  utils::HttpResponse response;
  try {
    response = session->get(address + "/ai/auth", {{"Authorization", "Bearer " + token}}, CHECK_TIMEOUT);
  } catch (const utils::SslConnectionError& error) {
    throw TokenValidationException(fmt::format("SSL error: {}", error.what()));
  } catch (const utils::ConnectionError&) {
    throw TokenValidationException(fmt::format("Unable to connect to server at {}", address));
  } catch (const utils::TimeoutError& error) {
    // Not even connected in time: as unreachable as a refused connection. A reply that never
    // comes stays a time-out.
    if (!error.while_connecting()) throw;
    throw TokenValidationException(fmt::format("Unable to connect to server at {}", address));
  }
  // These two statuses are tested before raise_for_status so that they get their own messages; a
  // 500, for example, is left to raise_for_status.
  if (response.status_code == 401) throw TokenValidationException("Invalid token");
  if (response.status_code == 404) throw TokenValidationException("Auth endpoint not found");
  response.raise_for_status();
  log::get()->info("Token verified");
}

std::shared_ptr<TokenManager> obtain_keycloak_authenticator(const std::string& agent_client,
                                                            const std::string& agent_secret,
                                                            const std::string& token_url,
                                                            const std::string& qor_host_url, bool verify_ssl,
                                                            const std::optional<std::string>& certificate,
                                                            HttpArgs http_args) {
  const utils::UrlParts host = utils::split_url(qor_host_url);
  const bool is_ssl = host.scheme == "https";
  log::get()->info("Obtaining token from server for {}", agent_client);
  // The client secret goes to the token URL, the tokens to the server.
  utils::warn_unprotected_connections("Login", {qor_host_url, token_url}, verify_ssl);
  try {
    AuthConfig config = AuthConfig::from_token_url(token_url);
    auto context = utils::create_ssl_context(verify_ssl, certificate);
    // The realm is copied out first because config is moved into the options below; its text could
    // not be relied on after the move.
    std::optional<std::string> realm = config.KEYCLOAK_REALM;
    auto manager = TokenManager::client_credentials_grant(agent_client, agent_secret,
                                                          GrantOptions{.config = std::move(config),
                                                                       .realm = std::move(realm),
                                                                       .verify_ssl = context,
                                                                       .http_args = std::move(http_args)});
    try {
      // Getting the token and having it checked share one try block, so a failure of either names
      // the agent.
      verify_token(host.netloc, is_ssl, manager->access_token(), verify_ssl, certificate);
    } catch (...) {
      std::throw_with_nested(
          TokenValidationException(fmt::format("Failed to obtain token for agent with id: [{}]", agent_client)));
    }
    return manager;
  } catch (const std::exception& error) {
    // The outer message repeats the inner one: a token refused with 401 gives "Failed to verify
    // token: Failed to obtain token for agent with id: [a1]", and "Invalid token" is found two
    // causes down.
    std::throw_with_nested(TokenValidationException(fmt::format("Failed to verify token: {}", error.what())));
  }
}

}  // namespace qor::iam
