#pragma once
// The small objects that make the token-endpoint requests, one per grant type. Stateless:
// one instance serves every manager and thread.

#include "base/json_text.hpp"
#include "iam/auth/client.hpp"
#include "iam/auth/credentials.hpp"
#include "iam/auth/unexpected_status.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qor::iam {

// A reply body: parsed JSON, or the raw bytes when it is not JSON.
using RawContent = std::variant<json::Json, std::string>;

class TokenRequester {
 public:
  static constexpr std::string_view URL_TOKEN = "{base_url}/realms/{realm_name}/protocol/openid-connect/token";
  static const std::vector<int> EXPECTED_RESPONSE_CODES;  // 200, 201, 204

  virtual ~TokenRequester() = default;

  // The token endpoint's reply to this requester's grant.
  virtual RawContent new_tokens(const Credentials& credentials, const std::string& base_url,
                                const std::optional<std::string>& redirect_uri, Client& client,
                                const std::optional<std::string>& refresh_token = std::nullopt) const = 0;

  // Posts a form through the client's HTTP client. An expected status gives the body (an empty
  // object for 204, JSON when it parses, else the raw body); any other raises UnexpectedStatus.
  static RawContent _raw_post(Client& client, const std::string& url, const FormFields& data,
                              const Headers& headers = {}, bool follow_redirects = false,
                              const std::vector<int>& expected = EXPECTED_RESPONSE_CODES);
  // The same, returning the whole reply (content_only false).
  static HttpResponse _raw_post_response(Client& client, const std::string& url, const FormFields& data,
                                         const Headers& headers = {}, bool follow_redirects = false,
                                         const std::vector<int>& expected = EXPECTED_RESPONSE_CODES);
  static RawContent _raw_get(Client& client, const std::string& url, const Headers& headers = {},
                             bool follow_redirects = false, const std::vector<int>& expected = EXPECTED_RESPONSE_CODES);

  // URL_TOKEN filled in.
  static std::string token_url(std::string_view base_url, std::string_view realm_name);

 protected:
  static RawContent post_form(Client& client, const Credentials& credentials, const std::string& base_url,
                              const FormFields& data);
};

class ClientCredentialsGrantTokenRequester : public TokenRequester {
 public:
  RawContent new_tokens(const Credentials& credentials, const std::string& base_url,
                        const std::optional<std::string>& redirect_uri, Client& client,
                        const std::optional<std::string>& refresh_token = std::nullopt) const override;
};

class PasswordGrantTokenRequester : public TokenRequester {
 public:
  RawContent new_tokens(const Credentials& credentials, const std::string& base_url,
                        const std::optional<std::string>& redirect_uri, Client& client,
                        const std::optional<std::string>& refresh_token = std::nullopt) const override;
};

class RefreshTokenGrantTokenRequester : public TokenRequester {
 public:
  RawContent new_tokens(const Credentials& credentials, const std::string& base_url,
                        const std::optional<std::string>& redirect_uri, Client& client,
                        const std::optional<std::string>& refresh_token = std::nullopt) const override;
};

// The shared requester of a grant type ("password", "client_credentials"), or null.
std::shared_ptr<const TokenRequester> requester_for_grant(std::string_view grant_type);

}  // namespace qor::iam
