#pragma once
// Clients for APIs protected by the identity service. AuthenticatedClient sends one fixed
// token; AuthClient takes a fresh one from a token manager for every request and renews it once
// after a 401 reply.

#include "iam/auth/client.hpp"
#include "iam/auth/token_manager.hpp"

#include <memory>
#include <string>

namespace qor::iam {

struct TokenHeader {
  std::string token;
  std::string prefix = "Bearer";
  std::string auth_header_name = "Authorization";

  // "{prefix} {token}", or the bare token when the prefix is empty.
  std::string value() const;
};

class AuthenticatedClient : public Client {
 public:
  // The client's headers carry auth_header_name = value() of the token header.
  AuthenticatedClient(std::string base_url, TokenHeader token, ClientOptions options = {});

  const std::string& token() const { return token_.token; }
  const std::string& prefix() const { return token_.prefix; }
  const std::string& auth_header_name() const { return token_.auth_header_name; }

 protected:
  AuthenticatedClient(std::string base_url, TokenHeader token, ClientOptions options, TransportFactory factory);

 private:
  TokenHeader token_;
};

// Requests through, outermost first: the status retries of RetryTransportDecorator, the token
// decorator with the token manager, and a libcurl transport that retries failed connection
// attempts up to 10 times.
class AuthClient : public AuthenticatedClient {
 public:
  AuthClient(std::string base_url, std::shared_ptr<TokenManager> token_manager, ClientOptions options = {});

  // Copies keep the token manager.
  AuthClient with_headers(const Headers& headers) const;
  AuthClient with_cookies(const std::map<std::string, std::string>& cookies) const;
  AuthClient with_timeout(std::optional<Seconds> timeout) const;

  const std::shared_ptr<TokenManager>& token_manager() const { return token_manager_; }

 private:
  std::shared_ptr<TokenManager> token_manager_;
};

}  // namespace qor::iam
