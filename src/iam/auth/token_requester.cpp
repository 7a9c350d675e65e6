/*
 * Sends the form requests that get tokens from a realm's token endpoint and turns the replies into
 * JSON or raw text. Each grant's new_tokens fills in its own form fields and hands them to
 * post_form, which works out the URL and goes through _raw_post and _raw_post_response to the
 * client's HTTP client. On the way back, checked lets only an expected status through, and
 * content_of then decodes the body.
 */
#include "iam/auth/token_requester.hpp"

#include "base/text.hpp"
#include "utils/url.hpp"

#include <algorithm>

namespace qor::iam {
namespace {

const Headers FORM_HEADERS{{"content-type", "application/x-www-form-urlencoded"}};

// A 204 reply has no body to parse, so it becomes an empty object; without this case the parse
// would fail and the caller would get an empty string. A 200 reply with the body "abc" is not JSON
// and comes back as those bytes.
RawContent content_of(const HttpResponse& response) {
  if (response.status_code == 204) return json::Json::object();
  try {
    return json::Json::parse(response.body);
  } catch (const json::Json::exception&) {  // not JSON, or a number beyond any double
    return response.body;
  }
}

// Takes the reply by value so that the body can be moved into the exception, or the whole reply
// passed on, without a copy.
HttpResponse checked(HttpResponse response, const std::vector<int>& expected) {
  if (std::find(expected.begin(), expected.end(), response.status_code) == expected.end())
    throw UnexpectedStatus(response.status_code, std::move(response.body));
  return response;
}

}  // namespace

const std::vector<int> TokenRequester::EXPECTED_RESPONSE_CODES{200, 201, 204};

// The base URL goes in first, then the realm. Base "B" and realm "demo" give
// "B/realms/demo/protocol/openid-connect/token".
std::string TokenRequester::token_url(std::string_view base_url, std::string_view realm_name) {
  return text::replace_all(text::replace_all(URL_TOKEN, "{base_url}", base_url), "{realm_name}", realm_name);
}

HttpResponse TokenRequester::_raw_post_response(Client& client, const std::string& url, const FormFields& data,
                                                const Headers& headers, bool follow_redirects,
                                                const std::vector<int>& expected) {
  RequestOptions options;
  options.headers = headers;
  // Only the body is encoded here; no content type is added, so the caller's headers must name the
  // form type, as post_form does with FORM_HEADERS.
  options.content = utils::urlencode(data);
  options.follow_redirects = follow_redirects;
  return checked(client.get_http_client()->post(url, std::move(options)), expected);
}

RawContent TokenRequester::_raw_post(Client& client, const std::string& url, const FormFields& data,
                                     const Headers& headers, bool follow_redirects, const std::vector<int>& expected) {
  return content_of(_raw_post_response(client, url, data, headers, follow_redirects, expected));
}

RawContent TokenRequester::_raw_get(Client& client, const std::string& url, const Headers& headers,
                                    bool follow_redirects, const std::vector<int>& expected) {
  RequestOptions options;
  options.headers = headers;
  options.follow_redirects = follow_redirects;
  return content_of(checked(client.get_http_client()->get(url, std::move(options)), expected));
}

RawContent TokenRequester::post_form(Client& client, const Credentials& credentials, const std::string& base_url,
                                     const FormFields& data) {
  return _raw_post(client, token_url(base_url, credentials.realm().value_or("")), data, FORM_HEADERS);
}

RawContent ClientCredentialsGrantTokenRequester::new_tokens(const Credentials& credentials, const std::string& base_url,
                                                            const std::optional<std::string>&, Client& client,
                                                            const std::optional<std::string>&) const {
  return post_form(client, credentials, base_url,
                   {{"client_id", credentials.client_id()},
                    {"client_secret", credentials.client_secret_key().value_or("")},
                    {"grant_type", "client_credentials"},
                    {"scope", "openid"}});
}

RawContent PasswordGrantTokenRequester::new_tokens(const Credentials& credentials, const std::string& base_url,
                                                   const std::optional<std::string>&, Client& client,
                                                   const std::optional<std::string>&) const {
  return post_form(client, credentials, base_url,
                   {{"username", credentials.username().value_or("")},
                    {"password", credentials.password().value_or("")},
                    {"client_id", credentials.client_id()},
                    {"grant_type", "password"},
                    {"scope", "openid"}});
}

RawContent RefreshTokenGrantTokenRequester::new_tokens(const Credentials& credentials, const std::string& base_url,
                                                       const std::optional<std::string>&, Client& client,
                                                       const std::optional<std::string>& refresh_token) const {
  FormFields data{{"client_id", credentials.client_id()},
                  {"grant_type", "refresh_token"},
                  {"refresh_token", refresh_token.value_or("")}};
  // The secret is dereferenced without a check, so this relies on is_client_credentials() being
  // true only when a secret is set. Other credentials send the form without that field.
  if (credentials.is_client_credentials()) data.emplace_back("client_secret", *credentials.client_secret_key());
  return post_form(client, credentials, base_url, data);
}

// The names are matched exactly, and "refresh_token" gives null like an unknown name, so callers
// must test the result before use. The static instances are built on the first call, which C++
// makes thread-safe.
std::shared_ptr<const TokenRequester> requester_for_grant(std::string_view grant_type) {
  static const auto password = std::make_shared<const PasswordGrantTokenRequester>();
  static const auto client_credentials = std::make_shared<const ClientCredentialsGrantTokenRequester>();
  if (grant_type == "password") return password;
  if (grant_type == "client_credentials") return client_credentials;
  return nullptr;
}

}  // namespace qor::iam
