#pragma once
// Where a server connection gets its bearer token and its TLS settings. The session hands one
// to every connection it makes; each connection attempt asks it for a token anew.

#include "config/agent_settings.hpp"
#include "utils/ssl_context.hpp"

#include <memory>
#include <string>

namespace qor::iam {
class TokenManager;
}

namespace qor::agent {

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // A current bearer token (renewed when needed). Throws when none can be had; the connection
  // attempt then fails.
  virtual std::string access_token() = 0;
  // The TLS client settings of "wss://" connections.
  virtual std::shared_ptr<const utils::SslContext> verify_ssl() const = 0;
  // The server refused the last token (401): the next access_token() must not give it again.
  // A server restarted with new signing keys refuses every token issued before, however long
  // it has left to live.
  virtual void token_refused() {}
};

// Tokens of an execution environment's client credentials, through its token manager.
class TokenManagerAuthenticator final : public Authenticator {
 public:
  explicit TokenManagerAuthenticator(std::shared_ptr<iam::TokenManager> manager);
  std::string access_token() override;
  std::shared_ptr<const utils::SslContext> verify_ssl() const override { return tls_; }
  void token_refused() override;
  const std::shared_ptr<iam::TokenManager>& token_manager() const { return manager_; }

 private:
  std::shared_ptr<iam::TokenManager> manager_;
  std::shared_ptr<const utils::SslContext> tls_;
};

// One token given on the command line (the compatibility mode of --token), never renewed (a
// refused one is given again: there is no other).
class FixedTokenAuthenticator final : public Authenticator {
 public:
  FixedTokenAuthenticator(std::string token, std::shared_ptr<const utils::SslContext> tls);
  std::string access_token() override { return token_; }
  std::shared_ptr<const utils::SslContext> verify_ssl() const override { return tls_; }

 private:
  std::string token_;
  std::shared_ptr<const utils::SslContext> tls_;
};

// The TLS settings of the environment: certificate checking unless "verify_ssl" plainly says off,
// trusting the "certificate" text when one is given.
std::shared_ptr<const utils::SslContext> environment_tls(const config::AgentSettings& settings);

// A new token manager for the environment's client credentials (client-credentials grant at
// "token_url", realm taken from it), requesting its first token on first use. Throws
// std::invalid_argument when the token URL or the client id is missing or unusable.
std::shared_ptr<iam::TokenManager> create_token_manager(const config::AgentSettings& settings);

// What a session of these settings authenticates with: the fixed --token when one is given,
// else the client credentials.
std::shared_ptr<Authenticator> create_authenticator(const config::AgentSettings& settings);

}  // namespace qor::agent
