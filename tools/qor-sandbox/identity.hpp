#pragma once
// The realm of the sandbox's identity service: the OpenID Connect token endpoint with the
// client-credentials, password and refresh grants, the realm's key set, and the server's token
// check "/ai/auth". Access tokens are RS256 tokens signed with a key made at start-up, so only
// tokens this process issued, and only until they expire, are accepted.

#include "jwt_signer.hpp"
#include "router.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qor::sandbox {

struct ClientAccount {
  std::string id;
  std::string secret;  // empty: a public client, which presents no secret
};

struct UserAccount {
  std::string name;
  std::string password;
};

struct IdentitySettings {
  std::string realm = "qor";
  std::vector<ClientAccount> clients;
  std::vector<UserAccount> users;
  long token_lifetime = 300;                     // seconds; "expires_in" of access tokens
  long refresh_token_lifetime = 1800;            // seconds
  bool refresh_with_client_credentials = false;  // a refresh token for the client-credentials grant too
};

class Identity {
 public:
  explicit Identity(IdentitySettings settings);

  // The public address the issuer is built from ("http://127.0.0.1:PORT"); set once listening.
  void set_base_url(std::string base_url);
  std::string issuer() const;
  std::string token_url() const;

  void register_routes(Router& router);

  // The claims of the request's bearer token when it is a live access token of this realm.
  std::optional<json::Json> authenticate(const Request& request) const;

  // Control: lifetimes and switches as JSON; update takes any subset, "end_sessions": true ends
  // every session so that refreshing answers "Session not active".
  json::Json settings_json() const;
  void update(const json::Json& changes);

 private:
  struct RefreshRecord {
    std::string client_id;
    std::string subject;
    std::string username;
    std::string session_id;
    long expires_at;
    bool openid;  // the session was opened with the "openid" scope: refreshing keeps giving ID tokens
  };

  Response token(const Request& request, const PathParams& params);
  Response issue(const std::string& client_id, const std::string& subject, const std::string& username,
                 const std::string& session_id, bool with_refresh, bool openid, bool service_account);
  Response auth_check(const Request& request) const;
  const ClientAccount* find_client(const std::string& id) const;

  mutable std::mutex mutex_;
  IdentitySettings settings_;
  std::string base_url_;
  JwtSigner signer_;
  std::map<std::string, RefreshRecord> refresh_tokens_;
  std::map<std::string, bool> sessions_;  // session id -> active
};

}  // namespace qor::sandbox
