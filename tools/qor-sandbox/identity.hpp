#pragma once
// The realm of the sandbox's identity service: the OpenID Connect token endpoint with the
// client-credentials, password and refresh grants, the realm's key set, and the server's token
// check "/ai/auth". Access tokens are RS256 tokens signed with a key made at start-up (or kept in
// a file that several sandboxes share), so only tokens of this realm, and only until they expire,
// are accepted. The control may rotate
// the key: the key set then names only the new one (by a new "kid"), and tokens signed before
// are refused. Requests of the other
// areas are checked by the identity library's guards (policy_guard.hpp) over this realm.

#include "iam/auth/rsa_key.hpp"
#include "iam/policy/web_guards.hpp"
#include "policy_guard.hpp"
#include "router.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qor::sandbox {

// The client roles of a service account, and of every user, when none are named: those of the
// asset store.
std::vector<std::string> default_client_roles();

struct ClientAccount {
  std::string id;
  std::string secret;                                       // empty: a public client, which presents no secret
  std::vector<std::string> roles = default_client_roles();  // client roles of its service account
};

struct UserAccount {
  std::string name;
  std::string password;
};

struct IdentitySettings {
  std::string realm = "qor";
  std::vector<ClientAccount> clients;
  std::vector<UserAccount> users;
  long token_lifetime = 300;                              // seconds; "expires_in" of access tokens
  long refresh_token_lifetime = 1800;                     // seconds
  bool refresh_with_client_credentials = false;           // a refresh token for the client-credentials grant too
  std::optional<std::filesystem::path> signing_key_file;  // the key kept there (signing_key.hpp); else a new one
};

class Identity {
 public:
  explicit Identity(IdentitySettings settings);

  // The public address the issuer is built from ("http://127.0.0.1:PORT"); set once listening.
  void set_base_url(std::string base_url);
  std::string issuer() const;
  std::string token_url() const;

  void register_routes(Router& router);

  // The request's token when it passes the guard (a live access token of this realm for the
  // audience "qor", by default), else the refusal to send.
  std::variant<iam::AuthToken, Response> check(const Request& request, const Guard& guard = iam::ValidateToken{}) const;
  // A route handler behind the guard.
  Handler guarded(Guard guard, TokenHandler handler) const;

  // Control: lifetimes and switches as JSON; update takes any subset, "end_sessions": true ends
  // every session so that refreshing answers "Session not active", "rotate_key": true replaces
  // the realm's signing key. The answer names the current key's "kid".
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
    std::vector<std::string> client_roles;
  };

  Response token(const Request& request, const PathParams& params);
  Response issue(const std::string& client_id, const std::string& subject, const std::string& username,
                 const std::string& session_id, bool with_refresh, bool openid, bool service_account,
                 const std::vector<std::string>& client_roles);
  const ClientAccount* find_client(const std::string& id) const;
  // Guards checking tokens with the current key; the caller holds the mutex.
  void install_guards();
  iam::WebApplication application() const;

  mutable std::mutex mutex_;
  IdentitySettings settings_;
  std::string base_url_;
  iam::RsaKey key_;
  std::string key_id_;
  std::string private_pem_;
  iam::WebApplication application_;  // its enforcer is made once the address is known
  std::map<std::string, RefreshRecord> refresh_tokens_;
  std::map<std::string, bool> sessions_;  // session id -> active
};

}  // namespace qor::sandbox
